/*
 * Lists the entries of the cross-reference section that the last startxref points to. The keyword
 * at that place decides between the table reader and the stream reader, and both give the same
 * kind of entry. A read position is passed by reference and moves forward with each number;
 * anything that cannot be read throws.
 */
#include "Support/NewestSection.hpp"

#include "ZodivevErov/PDFReader.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace TestSupport {

using ZodivevErov::ByteView;
using ZodivevErov::PDFReader;

namespace {

// Leaves `at` behind the number, so calls in a row read successive numbers.
std::int64_t nextInt(ByteView file, std::int64_t& at)
{
    at = PDFReader::skipWhitespace(file, at);
    const auto value = PDFReader::readInt(file, at);
    if (!value) throw std::runtime_error("no number at " + std::to_string(at));
    return *value;
}

// Each round reads one subsection. For "0 2" with the rows "0000000000 65535 f" and "0000000100
// 00000 n", the first row is free and skipped, the second gives number 1 at 100 + shift.
std::vector<SectionEntry> tableEntries(ByteView file, std::int64_t at, std::int64_t shift)
{
    std::vector<SectionEntry> entries;
    at += 4; // "xref"
    while (true) {
        at = PDFReader::skipWhitespace(file, at);
        if (PDFReader::matches("trailer", file, at)) return entries;
        const auto first = nextInt(file, at);
        const auto count = nextInt(file, at);
        for (std::int64_t i = 0; i < count; ++i) {
            const auto offset = nextInt(file, at);
            (void)nextInt(file, at);
            at = PDFReader::skipWhitespace(file, at);
            // Skipping whitespace may end at the end of the file, where there is no letter to
            // read.
            if (at >= static_cast<std::int64_t>(file.size())) throw std::runtime_error("cut table");
            if (file[static_cast<std::size_t>(at)] == 'n')
                entries.push_back({first + i, offset + shift});
            ++at;
        }
    }
}

std::vector<SectionEntry> streamEntries(ByteView file, std::int64_t at, std::int64_t shift)
{
    // A copy moves over the object number; the calls below need `at` still at the object's start.
    std::int64_t position = at;
    const auto number = nextInt(file, position);
    const auto dict = PDFReader::dictBodyAtOffset(number, at, file);
    const auto rows = PDFReader::decodeStream(PDFReader::streamData(number, at, dict, file), dict);
    const auto widths = PDFReader::intArray("/W", dict);
    if (!widths || widths->size() != 3) throw std::runtime_error("no /W");
    auto index = PDFReader::intArray("/Index", dict);
    // Without /Index the rows cover one run, from 0 up to /Size.
    if (!index) index = {{0, PDFReader::intValue("/Size", dict).value_or(0)}};
    // Reads a big-endian number: the bytes 1 and 44 give 1 * 256 + 44 = 300. A width of 0 consumes
    // nothing and gives 0.
    const auto field = [&](std::size_t& byte, std::int64_t width) {
        std::int64_t value = 0;
        for (std::int64_t i = 0; i < width; ++i) {
            if (byte >= rows.size()) throw std::runtime_error("cut stream");
            value = value * 256 + rows[byte++];
        }
        return value;
    };
    std::vector<SectionEntry> entries;
    std::size_t byte = 0;
    for (std::size_t run = 0; run + 1 < index->size(); run += 2) {
        for (std::int64_t i = 0; i < (*index)[run + 1]; ++i) {
            // A first width of 0 means the type is left out of the rows and defaults to 1.
            const auto type = (*widths)[0] == 0 ? 1 : field(byte, (*widths)[0]);
            const auto second = field(byte, (*widths)[1]);
            (void)field(byte, (*widths)[2]);
            if (type == 1) entries.push_back({(*index)[run] + i, second + shift});
            // Here the second field is an object number, not a position, so it is not shifted.
            // Free rows, type 0, match neither case.
            if (type == 2) entries.push_back({(*index)[run] + i, second});
        }
    }
    return entries;
}

} // namespace

std::vector<SectionEntry> newestSectionEntries(ByteView file, std::int64_t headerShift)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // Updates are appended, so the last keyword belongs to the newest section.
    const auto keyword = text.rfind("startxref");
    if (keyword == std::string_view::npos) throw std::runtime_error("no startxref");
    std::int64_t at = static_cast<std::int64_t>(keyword) + 9;
    const auto section = nextInt(file, at) + headerShift;
    // Checked after the shift, since the result is used as an index into the file.
    if (section < 0 || section >= static_cast<std::int64_t>(file.size()))
        throw std::runtime_error("startxref out of the file");
    return PDFReader::matches("xref", file, section) ? tableEntries(file, section, headerShift)
                                                     : streamEntries(file, section, headerShift);
}

} // namespace TestSupport
