/*
 * Turns parsed values back into PDF syntax, for text that goes into an update. append() recurses
 * through arrays and dictionaries and writes references as references without following them, so
 * object cycles cannot trap it.
 */
#include "ValueText.hpp"

#include "Revision.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace RenderOracle {

namespace {

using ZodivevErov::PDFValue;

constexpr const char* hexDigits = "0123456789ABCDEF";

void appendNumber(std::string& out, double value)
{
    std::array<char, 64> buffer{};
    // Below 9.0e15 a double holds whole numbers exactly and the cast to long long fits, so 3.0 is
    // written as 3. Other values get six decimals, 0.5 becoming 0.500000, because PDF numbers have
    // no exponent form. NaN and infinity are written as zero.
    const bool integral =
        std::isfinite(value) && std::nearbyint(value) == value && std::abs(value) < 9.0e15;
    const auto written =
        integral ? std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                 static_cast<long long>(value))
                 : std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                 std::isfinite(value) ? value : 0.0, std::chars_format::fixed, 6);
    out.append(buffer.data(), written.ptr);
}

void appendName(std::string& out, const std::string& name)
{
    out.push_back('/');
    for (const char c : name) {
        // The unsigned cast keeps bytes from 0x80 up from giving a negative index into hexDigits.
        const auto byte = static_cast<std::uint8_t>(c);
        // Bytes that would end or alter the name are escaped, "A B#" becoming /A#20B#23.
        if (byte > 0x20 && byte < 0x7F && byte != '#' &&
            ZodivevErov::PDFValueParser::isRegular(byte)) {
            out.push_back(c);
        } else {
            out.push_back('#');
            out.push_back(hexDigits[byte >> 4]);
            out.push_back(hexDigits[byte & 0xF]);
        }
    }
}

void append(std::string& out, const PDFValue& value)
{
    switch (value.kind()) {
    case PDFValue::Kind::boolean: out.append(*value.boolValue() ? "true" : "false"); return;
    case PDFValue::Kind::number: appendNumber(out, *value.numberValue()); return;
    case PDFValue::Kind::name: appendName(out, *value.nameValue()); return;
    // The hexadecimal form needs no escapes for brackets, backslashes or binary bytes: 28 0A is
    // written as <280A>.
    case PDFValue::Kind::string:
        out.push_back('<');
        for (const auto byte : *value.stringValue()) {
            out.push_back(hexDigits[byte >> 4]);
            out.push_back(hexDigits[byte & 0xF]);
        }
        out.push_back('>');
        return;
    case PDFValue::Kind::array:
        out.push_back('[');
        for (const auto& element : *value.arrayValue()) {
            append(out, element);
            // The space keeps neighbours such as 1 and 2 from merging into 12.
            out.push_back(' ');
        }
        out.push_back(']');
        return;
    case PDFValue::Kind::dict:
        out.append("<<");
        for (const auto& [key, entry] : *value.dictValue()) {
            // The mark is an addition of Revision::value and no real entry, so a stream comes out
            // as its plain dictionary, without its data.
            if (key == streamMark) continue;
            appendName(out, key);
            out.push_back(' ');
            append(out, entry);
            out.push_back(' ');
        }
        out.append(">>");
        return;
    case PDFValue::Kind::ref: {
        const auto ref = *value.refValue();
        out.append(std::to_string(ref.objectNumber) + " " + std::to_string(ref.generation) + " R");
        return;
    }
    case PDFValue::Kind::null: out.append("null"); return;
    }
}

} // namespace

std::string valueText(const PDFValue& value)
{
    std::string out;
    append(out, value);
    return out;
}

// The generation is fixed at 0, matching the default of UpdateWriter's methods; valueText() keeps
// the generation a reference carries.
std::string refText(std::int64_t number)
{
    return std::to_string(number) + " 0 R";
}

} // namespace RenderOracle
