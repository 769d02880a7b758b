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

// Operators that save and restore the graphics state, transform, or mark content: a content
// made of these alone draws nothing.
constexpr std::array<std::string_view, 8> silentOperators = {"q",   "Q",   "cm", "BMC",
                                                             "BDC", "EMC", "MP", "DP"};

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

// The content of stream object n as every viewer reads it: a direct /Length whose data white
// space and "endstream" follow, no filter or a lone /FlateDecode without parameters, decrypted
// where the file encrypts it. Absent where viewers could read other bytes or we would have to
// guess a filter.
std::optional<Bytes> plainContent(std::int64_t n, ObjectValues& values)
{
    const auto& reader = values.reader();
    const auto location = reader.locations.find(n);
    if (location == reader.locations.end() ||
        location->second.kind != PDFReader::Location::Kind::offset) {
        return std::nullopt;
    }
    const auto& stored = values.stored(n);
    const auto* dict = dictionaryOf(stored.value);
    if (!dict || !stored.isStream) return std::nullopt;
    const auto length = entry(*dict, "Length").numberValue();
    if (!length || !(*length >= 0 && *length < 9.0e15) || std::floor(*length) != *length) {
        return std::nullopt;
    }
    const auto filter = entry(*dict, "Filter");
    const auto* filters = filter.arrayValue();
    const auto only = filters && filters->size() == 1 ? (*filters)[0] : filter;
    const bool inflated = !only.isNull();
    if (inflated && (!only.nameValue() || *only.nameValue() != "FlateDecode")) return std::nullopt;
    if (dict->contains("DecodeParms") || dict->contains("DP")) return std::nullopt;

    const auto bytes = reader.bytes;
    const auto dictText = reader.objectDictionaryView(n);
    const auto dictEnd = static_cast<std::int64_t>(
        reinterpret_cast<const std::uint8_t*>(dictText.data() + dictText.size()) - bytes.data());
    const auto start = streamDataStart(bytes, PDFReader::skippingWhitespace(bytes, dictEnd));
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto end = start ? *start + static_cast<std::int64_t>(*length) : 0;
    if (!start || end > size ||
        !PDFReader::matches("endstream", bytes, PDFReader::skippingWhitespace(bytes, end))) {
        return std::nullopt;
    }
    const auto payload =
        bytes.subspan(static_cast<std::size_t>(*start), static_cast<std::size_t>(*length));
    values.budget().charge(payload.size());
    Bytes plain(payload.begin(), payload.end());
    if (reader.crypt && !payloadIsClear(*reader.crypt, *dict)) {
        const auto generation = reader.generation(n);
        if (!generation) return std::nullopt;
        plain = reader.crypt->decrypt(plain, n, *generation);
    }
    if (!inflated) return plain;
    // Data that does not inflate may still draw what a viewer decodes before the fault.
    const auto decoded = unlessUnreadable([&] {
        return PDFReader::decodeStreamWithin(plain, "/Filter /FlateDecode",
                                             values.budget().remaining());
    });
    if (!decoded) return std::nullopt;
    if (!*decoded) throw BudgetExhausted{};
    values.budget().charge((*decoded)->size());
    return *decoded;
}

// Whether stream n draws nothing; a value that is no stream of this revision may draw.
bool streamDrawsNothing(const PDFValue& value, ObjectValues& values)
{
    const auto ref = value.refValue();
    if (!ref) return false;
    const auto content = plainContent(ref->objectNumber, values);
    return content && drawsNothing(*content);
}

// Whether every appearance of one kind (/N, /R or /D) draws nothing: a stream, or a dictionary
// of states (direct or named) whose every state is one.
bool appearanceDrawsNothing(const PDFValue& kind, ObjectValues& values)
{
    if (kind.isNull()) return true;
    const PDFValue::Dict* states = dictionaryOf(kind);
    PDFValue target;
    if (const auto ref = kind.refValue()) {
        const auto& stored = values.stored(ref->objectNumber);
        if (stored.isStream) return streamDrawsNothing(kind, values);
        target = stored.value;
        states = dictionaryOf(target);
    }
    if (!states) return false;
    return std::all_of(states->begin(), states->end(),
                       [&](const auto& state) { return streamDrawsNothing(state.second, values); });
}

// Whether the widget has a normal appearance to show: /N a stream, or a dictionary of states
// that holds the one /AS names. Without one, viewers draw their own (mupdf a placeholder).
bool hasNormalAppearance(const PDFValue::Dict& widget, const PDFValue::Dict& kinds,
                         ObjectValues& values)
{
    const auto& normal = entry(kinds, "N");
    if (const auto ref = normal.refValue(); ref && values.stored(ref->objectNumber).isStream) {
        return true;
    }
    const auto states = resolvedOrNull(normal, values);
    const auto* stateDict = dictionaryOf(states);
    const auto* state = entry(widget, "AS").nameValue();
    return stateDict && state && stateDict->contains(*state);
}

// Whether the revision's form sets /NeedAppearances: viewers then draw fields their own way.
bool formAsksForAppearances(ObjectValues& values)
{
    const auto root = PDFReader::objectRef("/Root", values.reader().trailerDict);
    if (!root) return false;
    const auto catalog = resolvedOrNull(PDFValue::ref(*root, 0), values);
    const auto* catalogDict = dictionaryOf(catalog);
    if (!catalogDict) return false;
    const auto form = resolvedOrNull(entry(*catalogDict, "AcroForm"), values);
    const auto* formDict = dictionaryOf(form);
    return formDict && entry(*formDict, "NeedAppearances").boolValue().value_or(false);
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

// The widget's value: its own /V, or its parent field's when the widget is not the field.
PDFValue valueOf(const PDFValue::Dict& widget, ObjectValues& latest)
{
    PDFValue value = entry(widget, "V");
    if (value.isNull() && !isName(widget, "FT", "Sig")) {
        if (const auto parent = refNumber(widget, "Parent")) {
            if (const auto* field = dictionaryOf(latest.value(*parent))) value = entry(*field, "V");
        }
    }
    return value;
}

} // namespace

bool readContent(ByteView content, const ContentToken& take)
{
    std::size_t at = 0;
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
            at += parser.position;
            if (!take(&*value, {})) return false;
            continue;
        }
        auto end = at;
        while (end < content.size() && PDFValueParser::isRegular(content[end]))
            ++end;
        if (end == at) return false;
        const auto word = ByteText::textOf(content.subspan(at, end - at));
        at = end;
        if (word == "true" || word == "false" || word == "null") continue;
        if (!take(nullptr, word)) return false;
    }
}

bool drawsNothing(ByteView content)
{
    return readContent(content, [](const PDFValue* operand, std::string_view op) {
        return operand || std::find(silentOperators.begin(), silentOperators.end(), op) !=
                              silentOperators.end();
    });
}

bool showsNothing(const PDFValue::Dict& widget, ObjectValues& values)
{
    if (hasZeroArea(widget)) return true;
    // Viewers draw a widget of their own where it has no appearance (mupdf a placeholder for an
    // unsigned signature field, others its border and background), and where the form asks
    // them to make new appearances.
    const auto appearance = resolvedOrNull(entry(widget, "AP"), values);
    if (appearance.isNull() || formAsksForAppearances(values)) return false;
    const auto characteristics = resolvedOrNull(entry(widget, "MK"), values);
    if (const auto* mk = dictionaryOf(characteristics);
        mk && (mk->contains("BG") || mk->contains("BC"))) {
        return false;
    }
    if (!characteristics.isNull() && !dictionaryOf(characteristics)) return false;
    const auto* kinds = dictionaryOf(appearance);
    if (!kinds || !hasNormalAppearance(widget, *kinds, values)) return false;
    return std::all_of(kinds->begin(), kinds->end(), [&](const auto& kind) {
        return appearanceDrawsNothing(kind.second, values);
    });
}

bool unsignedShowsNothing(const PDFValue::Dict& widget)
{
    return hasZeroArea(widget);
}

bool isInvisibleTimeStamp(const PDFValue::Dict& widget, ObjectValues& latest)
{
    const auto v = refNumber(widget, "V");
    if (!v) return false;
    const auto* stamp = dictionaryOf(latest.value(*v));
    return stamp && isName(*stamp, "Type", "DocTimeStamp") && showsNothing(widget, latest);
}

bool signedByLaterSignature(std::int64_t n, const PDFValue::Dict& widget, ObjectValues& latest,
                            const SignatureHolds& holds)
{
    const auto v = valueOf(widget, latest).refValue();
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

bool signatureWidgetAllowed(std::int64_t n, const PDFValue::Dict& widget, ObjectValues& latest,
                            const SignatureHolds& holds, const PDFValue::Dict* before)
{
    if (valueOf(widget, latest).isNull()) {
        return !ruleOn(Rule::emptyFields) ||
               (unsignedShowsNothing(widget) && (!before || unsignedShowsNothing(*before)));
    }
    return signedByLaterSignature(n, widget, latest, holds);
}

} // namespace ZodivevErov::RevisionAudit::detail
