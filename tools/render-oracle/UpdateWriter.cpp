/*
 * Builds an incremental update behind a copy of the latest file's bytes. Objects are appended
 * through object(), stream() or placed(), which also record a row with the offset, and finish()
 * turns the rows into a cross-reference table or stream with its trailer. Between those steps
 * callers may edit rows, prev, startxref and trailerEntries, which are written as they stand. The
 * Revision is held by reference and must outlive the writer.
 */
#include "UpdateWriter.hpp"

#include <algorithm>
#include <array>

#include "ValueText.hpp"

namespace RenderOracle {

namespace {

using ZodivevErov::PDFReader;

void append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Pads with zeros on the left, 17 at width 5 giving 00017; a longer number is not cut.
std::string padded(std::int64_t value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// Runs of rows with consecutive numbers, each a subsection (or an /Index pair).
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<Row>& rows)
{
    // Each pair is the index of the first row and the count. Rows are not sorted: numbers 4, 5, 6,
    // 9, 5 give (0,3), (3,1), (4,1), so a repeated number gets a subsection of its own.
    std::vector<std::pair<std::size_t, std::size_t>> result;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (!result.empty() && rows[at].number == rows[at - 1].number + 1) {
            ++result.back().second;
        } else {
            result.emplace_back(at, 1);
        }
    }
    return result;
}

// Trailer keys a section writes itself.
bool sectionKey(const std::string& key)
{
    // These describe the old section's layout and must not be carried over into the new trailer.
    // Entries set through trailerEntries are not filtered by this list.
    static const std::array<const char*, 10> keys{
        "Size", "Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "DL"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

UpdateWriter::UpdateWriter(const Revision& latest)
    : latest_(latest), out_(*latest.file()), next_(latest.nextNumber())
{
    // The update takes the form the file already uses unless the caller changes it before
    // finish().
    form = latest.reader().usesXRefStream ? Form::stream : Form::table;
    // Keeps the first new object from running into a last line that has no line end.
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
}

std::int64_t UpdateWriter::position() const
{
    // Offsets in the file are counted without the reader's header shift: with 1010 bytes written
    // and a shift of 10, the next object is at 1000.
    return static_cast<std::int64_t>(out_.size()) - latest_.reader().headerShift;
}

std::int64_t UpdateWriter::object(std::int64_t number, const std::string& body,
                                  std::int64_t generation)
{
    const auto& crypt = latest_.reader().crypt;
    const std::string text = crypt ? crypt->encryptingStrings(body, number, generation) : body;
    return placed(number,
                  std::to_string(number) + " " + std::to_string(generation) + " obj\n" + text +
                      "\nendobj\n",
                  generation);
}

std::int64_t UpdateWriter::stream(std::int64_t number, const std::string& entries,
                                  const Bytes& data, std::int64_t generation)
{
    const auto& crypt = latest_.reader().crypt;
    // Encryption comes before the dictionary is built because /Length has to give the size of the
    // stored bytes, which can differ from that of the plain data.
    const Bytes stored = crypt ? crypt->encrypt(data, number, generation) : data;
    const std::string plainDict =
        "<<" + entries + " /Length " + std::to_string(stored.size()) + ">>";
    const std::string dict =
        crypt ? crypt->encryptingStrings(plainDict, number, generation) : plainDict;
    return placed(number,
                  std::to_string(number) + " " + std::to_string(generation) + " obj\n" + dict +
                      "\nstream\n" + std::string(stored.begin(), stored.end()) +
                      "\nendstream\nendobj\n",
                  generation);
}

std::int64_t UpdateWriter::placed(std::int64_t number, const std::string& complete,
                                  std::int64_t generation)
{
    // Must be taken before the append, since it is the place where the object begins.
    const auto offset = position();
    append(out_, complete);
    // Written again in the same update: the newer copy is the one listed.
    std::erase_if(rows, [&](const Row& row) { return row.number == number; });
    rows.push_back({number, Row::Kind::offset, offset, generation});
    // Keeps newNumber() from handing out a number the caller has just chosen.
    next_ = std::max(next_, number + 1);
    return offset;
}

void UpdateWriter::unlisted(const std::string& text)
{
    append(out_, text);
}

void UpdateWriter::free(std::int64_t number)
{
    // The row gives 0 as the next free number and 1 as the generation. Earlier rows for the number
    // stay, so freeing an object written in this update lists it both ways.
    rows.push_back({number, Row::Kind::free, 0, 1});
}

std::optional<Row> UpdateWriter::latestRow(std::int64_t number) const
{
    const auto& locations = latest_.reader().locations;
    const auto found = locations.find(number);
    if (found == locations.end()) return std::nullopt;
    const auto& location = found->second;
    if (location.kind == PDFReader::Location::Kind::inStream)
        return Row{number, Row::Kind::packed, location.stream, location.index};
    // The reader's offsets include the header shift; taking it off gives the same base as
    // position().
    return Row{number, Row::Kind::offset, location.offset - latest_.reader().headerShift,
               latest_.reader().generation(number).value_or(0)};
}

std::string UpdateWriter::trailerText() const
{
    std::string text;
    for (const auto& [key, value] : latest_.trailer()) {
        // A key present in trailerEntries is skipped even when its text is empty, which is how an
        // entry is left out.
        if (sectionKey(key) || trailerEntries.contains(key)) continue;
        text += " /" + key + " " + valueText(value);
    }
    for (const auto& [key, value] : trailerEntries) {
        if (!value.empty()) text += " /" + key + " " + value;
    }
    // By default /Prev repeats the last startxref value of the latest file, linking this section
    // to the one before. If there is none, -1 suppresses the entry.
    const auto previous = PDFReader::lastStartxrefValue(*latest_.file());
    const auto stated = prev ? *prev : previous.value_or(-1);
    if (stated >= 0) text += " /Prev " + std::to_string(stated);
    return text;
}

void UpdateWriter::writeTable(std::int64_t size)
{
    std::string text = "xref\n";
    for (const auto& [first, count] : runs(rows)) {
        text += std::to_string(rows[first].number) + " " + std::to_string(count) + "\n";
        for (std::size_t at = first; at < first + count; ++at) {
            const auto& row = rows[at];
            if (row.kind == Row::Kind::offset) {
                // Table entries have a fixed length of 20 bytes, line end included: offset 1234
                // with generation 0 becomes "0000001234 00000 n" and CR LF. Readers index by that
                // length, so the padding matters.
                text += padded(row.where, 10) + " " + padded(row.second, 5) + " n\r\n";
            } else {
                // A table has no line for a packed object: callers write those in streams.
                text += padded(row.kind == Row::Kind::free ? row.where : 0, 10) + " " +
                        padded(row.kind == Row::Kind::free ? row.second : 65535, 5) + " f\r\n";
            }
        }
    }
    text += "trailer\n<< /Size " + std::to_string(size) + trailerText() + " >>\n";
    append(out_, text);
}

// Packs each row into 7 bytes as /W [1 4 2] states, high byte first. An object at offset 1000 with
// generation 0 becomes 01 00 00 03 E8 00 00.
void UpdateWriter::writeStream(std::int64_t size)
{
    std::string data;
    const auto field = [&](std::int64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            data.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    std::string index;
    for (const auto& [first, count] : runs(rows)) {
        index += std::to_string(rows[first].number) + " " + std::to_string(count) + " ";
        for (std::size_t at = first; at < first + count; ++at) {
            const auto& row = rows[at];
            field(row.kind == Row::Kind::free ? 0 : row.kind == Row::Kind::offset ? 1 : 2, 1);
            field(row.where, 4);
            field(row.second, 2);
        }
    }
    // Relies on finish() having just added the stream's own row at the end; nothing may be added
    // or reordered in between.
    const auto self = rows.back().number;
    append(out_, std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
                     " /W [1 4 2] /Index [" + index + "] /Length " + std::to_string(data.size()) +
                     trailerText() + " >>\nstream\n" + data + "\nendstream\nendobj\n");
}

// Moves the buffer out, so the writer must not be used afterwards.
Bytes UpdateWriter::finish()
{
    // Nothing may be appended between this line and the section itself, as both startxref and the
    // stream's own row use this offset.
    const auto sectionOffset = position();
    if (form == Form::stream) {
        // The cross-reference stream lists itself.
        const auto self = newNumber();
        rows.push_back({self, Row::Kind::offset, sectionOffset, 0});
    }
    // Rows added by hand can name numbers above next_: with next_ at 20 and a row for 50, /Size
    // becomes 51.
    std::int64_t size = next_;
    for (const auto& row : rows)
        size = std::max(size, row.number + 1);
    if (form == Form::stream) {
        writeStream(size);
    } else {
        writeTable(size);
    }
    append(out_,
           "startxref\n" + (startxref ? *startxref : std::to_string(sectionOffset)) + "\n%%EOF\n");
    return std::move(out_);
}

} // namespace RenderOracle
