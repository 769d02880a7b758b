#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using PDFByteUtilities::isWhitespace;

// Operators that build and paint paths, set colours, line style and graphics state, or mark
// content: an appearance made of these alone can draw boxes and lines but no text or picture.
constexpr std::array<std::string_view, 46> paintingOperators = {
    "m",   "l",  "c",  "v",  "y",  "h",  "re",  "S",   "s",   "f",  "F",   "f*",
    "B",   "B*", "b",  "b*", "n",  "W",  "W*",  "CS",  "cs",  "SC", "SCN", "sc",
    "scn", "G",  "g",  "RG", "rg", "K",  "k",   "w",   "J",   "j",  "M",   "d",
    "ri",  "i",  "gs", "q",  "Q",  "cm", "BMC", "BDC", "EMC", "MP"};

bool isPaintingOperator(std::string_view op)
{
    return op == "DP" || std::find(paintingOperators.begin(), paintingOperators.end(), op) !=
                             paintingOperators.end();
}

// Whether the content holds painting operators only. A pattern colour (a name operand of scn or
// SCN) is refused: a pattern cell is itself content and may show text.
bool paintsOnly(ByteView content)
{
    std::size_t at = 0;
    bool nameOperand = false;
    while (true) {
        while (at < content.size() && (isWhitespace(content[at]) || content[at] == '%')) {
            if (content[at] == '%') {
                while (at < content.size() && content[at] != '\n' && content[at] != '\r')
                    ++at;
            } else {
                ++at;
            }
        }
        if (at >= content.size()) return true;
        const auto byte = content[at];
        const bool operand = byte == '/' || byte == '(' || byte == '<' || byte == '[' ||
                             byte == '+' || byte == '-' || byte == '.' ||
                             (byte >= '0' && byte <= '9');
        if (operand) {
            PDFValueParser parser(content.subspan(at));
            const auto value = parser.parseValue(0);
            if (!value || parser.position == 0) return false;
            nameOperand = value->nameValue() != nullptr;
            at += parser.position;
            continue;
        }
        auto end = at;
        while (end < content.size() && PDFValueParser::isRegular(content[end]))
            ++end;
        if (end == at) return false;
        const auto op = ByteText::textOf(content.subspan(at, end - at));
        at = end;
        if (op == "true" || op == "false" || op == "null") {
            nameOperand = false;
            continue;
        }
        if (!isPaintingOperator(op)) return false;
        if ((op == "scn" || op == "SCN") && nameOperand) return false;
        nameOperand = false;
    }
}

// The object's value when it is a reference, else the value.
PDFValue resolvedIn(const PDFValue& value, ObjectValues& values)
{
    if (const auto ref = value.refValue()) return values.value(ref->objectNumber);
    return value;
}

// The decoded content of stream n, decrypted first where the file encrypts it.
Bytes streamContent(std::int64_t n, ObjectValues& values, Budget& budget)
{
    const auto& reader = values.reader();
    const auto [dict, payload] = reader.rawStream(n);
    budget.charge(payload.size());
    Bytes stored = payload;
    if (reader.crypt && !reader.crypt->streamsAreClear) {
        const auto generation = reader.generation(n);
        if (!generation) throw AuditError{};
        stored = reader.crypt->decrypt(payload, n, *generation);
    }
    auto decoded = reader.decodeCharged(stored, dict);
    budget.charge(decoded.size());
    return decoded;
}

// Every appearance stream of the annotation (/N, /R and /D, and each of their states) paints
// only; an appearance that is not a stream of this revision does not.
bool appearancesPaintOnly(const PDFValue::Dict& annotation, ObjectValues& values, Budget& budget)
{
    const auto appearance = resolvedIn(entry(annotation, "AP"), values);
    if (appearance.isNull()) return true;
    const auto* kinds = dictionaryOf(appearance);
    if (!kinds) return false;
    const auto streamPaintsOnly = [&](const PDFValue& value) {
        const auto ref = value.refValue();
        if (!ref) return false;
        const auto* dict = dictionaryOf(values.value(ref->objectNumber));
        if (!dict || !dict->contains(" stream")) return false;
        return paintsOnly(streamContent(ref->objectNumber, values, budget));
    };
    for (const auto* key : {"N", "R", "D"}) {
        const auto kind = entry(*kinds, key);
        if (kind.isNull()) continue;
        if (kind.refValue()) {
            const auto target = values.value(kind.refValue()->objectNumber);
            const auto* states = dictionaryOf(target);
            if (states && !states->contains(" stream")) {
                for (const auto& [state, stream] : *states) {
                    if (!streamPaintsOnly(stream)) return false;
                }
                continue;
            }
            if (!streamPaintsOnly(kind)) return false;
            continue;
        }
        const auto* states = dictionaryOf(kind);
        if (!states) return false;
        for (const auto& [state, stream] : *states) {
            if (!streamPaintsOnly(stream)) return false;
        }
    }
    return true;
}

// Hidden (2) or NoView (32) among the annotation flags.
bool isHidden(const PDFValue::Dict& annotation)
{
    const auto flags = entry(annotation, "F").numberValue();
    if (!flags || !std::isfinite(*flags) || *flags < 0 || *flags > 4294967295.0) return false;
    const auto word = static_cast<std::uint32_t>(*flags);
    return (word & 2U) != 0 || (word & 32U) != 0;
}

bool hasZeroArea(const PDFValue::Dict& annotation)
{
    const auto* rect = entry(annotation, "Rect").arrayValue();
    if (!rect || rect->size() != 4) return false;
    std::array<double, 4> corners{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto number = (*rect)[k].numberValue();
        if (!number || !std::isfinite(*number)) return false;
        corners[k] = *number;
    }
    return corners[0] == corners[2] || corners[1] == corners[3];
}

// Where object n's bytes lie in the latest file: its own offset, or its object stream's.
std::optional<std::int64_t> placeOf(std::int64_t n, const PDFReader& reader)
{
    const auto found = reader.locations.find(n);
    if (found == reader.locations.end()) return std::nullopt;
    if (found->second.kind == PDFReader::Location::Kind::offset) return found->second.offset;
    const auto stream = reader.locations.find(found->second.stream);
    if (stream == reader.locations.end() ||
        stream->second.kind != PDFReader::Location::Kind::offset) {
        return std::nullopt;
    }
    return stream->second.offset;
}

// The signature dictionary `v` names frames its own /Contents with a byte range [0 a b c] that
// lies in the file and reaches past `changedAt`.
bool framesAndCovers(std::int64_t v, const PDFValue::Dict& signature, std::int64_t changedAt,
                     const PDFReader& reader)
{
    const auto* numbers = entry(signature, "ByteRange").arrayValue();
    if (!numbers || numbers->size() != 4 || !entry(signature, "Contents").stringValue()) {
        return false;
    }
    std::array<std::int64_t, 4> range{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto number = (*numbers)[k].numberValue();
        if (!number || !(*number >= 0 && *number < 9.0e15) || std::floor(*number) != *number) {
            return false;
        }
        range[k] = static_cast<std::int64_t>(*number);
    }
    const auto size = static_cast<std::int64_t>(reader.bytes.size());
    const auto [first, a, b, c] = range;
    if (first != 0 || b <= a || b > size || c > size - b) return false;
    // The gap is the dictionary's own hexadecimal /Contents string, which only a dictionary at
    // a byte offset of the file can frame.
    const auto location = reader.locations.find(v);
    if (location == reader.locations.end() ||
        location->second.kind != PDFReader::Location::Kind::offset) {
        return false;
    }
    const auto body = ByteText::bytesOf(reader.objectBodyView(v));
    const auto bodyStart = body.data() - reader.bytes.data();
    if (bodyStart < 0 || a <= bodyStart || b > bodyStart + static_cast<std::int64_t>(body.size()))
        return false;
    const auto gap =
        reader.bytes.subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    if (gap.front() != '<' || gap.back() != '>') return false;
    return b + c > changedAt;
}

} // namespace

bool isInvisibleTimeStamp(const PDFValue::Dict& widget, ObjectValues& latest)
{
    if (!isHidden(widget) && !hasZeroArea(widget)) return false;
    const auto v = refNumber(widget, "V");
    if (!v) return false;
    const auto* stamp = dictionaryOf(latest.value(*v));
    return stamp && isName(*stamp, "Type", "DocTimeStamp");
}

bool signatureWidgetAllowed(std::int64_t n, const PDFValue::Dict& widget, ObjectValues& latest,
                            Budget& budget, const SignatureHolds& holds)
{
    // The value sits in the widget when it is the field, else in its parent field.
    PDFValue value = entry(widget, "V");
    if (value.isNull() && !isName(widget, "FT", "Sig")) {
        if (const auto parent = refNumber(widget, "Parent")) {
            if (const auto* field = dictionaryOf(latest.value(*parent))) value = entry(*field, "V");
        }
    }
    if (value.isNull()) {
        return isHidden(widget) || hasZeroArea(widget) ||
               appearancesPaintOnly(widget, latest, budget);
    }
    const auto v = value.refValue();
    if (!v) return false;
    const auto* signature = dictionaryOf(latest.value(v->objectNumber));
    if (!signature) return false;
    const auto& reader = latest.reader();
    std::int64_t changedAt = placeOf(n, reader).value_or(0);
    if (const auto appearance = appearanceRef(widget)) {
        changedAt = std::max(changedAt, placeOf(*appearance, reader).value_or(0));
    }
    if (!framesAndCovers(v->objectNumber, *signature, changedAt, reader)) return false;
    return !holds || holds(v->objectNumber);
}

} // namespace ZodivevErov::RevisionAudit::detail
