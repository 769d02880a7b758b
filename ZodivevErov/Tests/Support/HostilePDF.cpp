/*
 * Assembles PDF files byte by byte, taking each offset from the length of the buffer just before
 * the part it points to is appended. One builder writes a classic cross-reference table and
 * another a cross-reference stream; two of the scaled shapes only prepare objects for these, while
 * the others write their whole file themselves. Sizes follow from the caller's counts.
 */
#include "Support/HostilePDF.hpp"

#include "Support/Zlib.hpp"

#include <algorithm>
#include <cstdio>

namespace TestSupport::HostilePDF {

using ZodivevErov::Bytes;

namespace {

std::string entryLine(std::int64_t offset)
{
    // A classic table entry is exactly 20 bytes, the space before the newline included; the 21st
    // is for the terminating zero. An offset of more than ten digits would be cut off.
    char line[21];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
    return line;
}

void appendBigEndian(std::string& out, std::int64_t value, int width)
{
    // The most significant byte goes first: 300 in four bytes is 00 00 01 2C.
    for (int k = width - 1; k >= 0; --k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

void append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// `times` must not be negative, because the cast would turn it into a huge size to reserve.
std::string repeated(const std::string& piece, std::int64_t times)
{
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (std::int64_t k = 0; k < times; ++k)
        out += piece;
    return out;
}

} // namespace

Bytes rawFile(const std::vector<std::pair<std::int64_t, std::string>>& objects,
              const std::string& tail)
{
    std::string file = "%PDF-1.7\n";
    std::string table;
    std::int64_t size = 1;
    for (const auto& [number, text] : objects) {
        // The offset has to be taken before the object is appended. Each object gets a subsection
        // of its own, so numbers may have gaps and come in any order.
        table +=
            std::to_string(number) + " 1\n" + entryLine(static_cast<std::int64_t>(file.size()));
        file += std::to_string(number) + " 0 obj\n" + text;
        // /Size is one more than the highest number, whatever the order of the objects.
        size = std::max(size, number + 1);
    }
    file += tail;
    const auto section = file.size();
    file += "xref\n0 1\n0000000000 65535 f \n" + table + "trailer\n<< /Size " +
            std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(section) +
            "\n%%EOF\n";
    return Bytes(file.begin(), file.end());
}

Bytes objectStreamFile(const std::vector<ObjectStream>& streams, const std::vector<Packed>& packed)
{
    Bytes file;
    append(file, "%PDF-1.7\n");
    // Rows of /W [1 4 4], one subsection per object.
    std::string index;
    std::string rows;
    std::int64_t size = 2;
    // Adds an object's index pair and its nine-byte row together; the two must stay in step, since
    // rows are matched to numbers by position. Type 1 takes a byte offset and a generation, type 2
    // the number of the object stream and the index within it.
    const auto list = [&](std::int64_t number, int type, std::int64_t second, std::int64_t third) {
        index += std::to_string(number) + " 1 ";
        rows.push_back(static_cast<char>(type));
        appendBigEndian(rows, second, 4);
        appendBigEndian(rows, third, 4);
        size = std::max(size, number + 1);
    };
    list(1, 1, static_cast<std::int64_t>(file.size()), 0);
    append(file, "1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    for (const auto& stream : streams) {
        list(stream.number, 1, static_cast<std::int64_t>(file.size()), 0);
        const auto payload = stream.header + stream.members;
        const Bytes plain(payload.begin(), payload.end());
        // /Length below is the stored size, after any compression, while /First counts bytes of
        // the decoded payload.
        const auto data = stream.flate ? TestSupport::zlibCompress(plain) : plain;
        append(file, std::to_string(stream.number) + " 0 obj\n<< /Type /ObjStm /N " +
                         std::to_string(stream.n) + " /First " +
                         std::to_string(stream.header.size()) + " /Length " +
                         std::to_string(data.size()) +
                         (stream.flate ? " /Filter /FlateDecode" : "") + " >>\nstream\n");
        file.insert(file.end(), data.begin(), data.end());
        append(file, "\nendstream\nendobj\n");
    }
    for (const auto& member : packed)
        list(member.number, 2, member.stream, member.index);
    const auto section = static_cast<std::int64_t>(file.size());
    // The cross-reference stream takes the first free number and lists itself. The number must be
    // read before `list` raises `size`, and the row added before `index` and `rows` are written
    // out.
    const auto xref = size;
    list(xref, 1, section, 0);
    append(file, std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
                     " /W [1 4 4] /Index [" + index + "] /Root 1 0 R /Length " +
                     std::to_string(rows.size()) + " >>\nstream\n" + rows +
                     "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n");
    return file;
}

Bytes sharedEndobjKids(std::int64_t nodes)
{
    std::vector<std::pair<std::int64_t, std::string>> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>\n"}};
    const auto last = 2 + nodes;
    // With three nodes, objects 2, 3 and 4 point to 3, 4 and 5, and 5 is the page. A search for
    // the "endobj" of any of them runs through all later objects, so searching anew for each costs
    // the square of the count.
    for (std::int64_t n = 2; n < last; ++n)
        objects.emplace_back(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>\n");
    objects.emplace_back(last, "<< /Type /Page /MediaBox [0 0 10 10] >>\n");
    return rawFile(objects, "endobj\n");
}

Bytes objectStreamHeaders(std::int64_t streams, std::int64_t members)
{
    // Offset 4 is just past the four bytes of "null", which makes these members empty. The
    // repetition compresses well, so a small file decodes to long headers. `members` must be at
    // least 1.
    const auto rest = repeated("1 4 ", members - 1);
    std::vector<ObjectStream> objectStreams;
    std::vector<Packed> packed;
    for (std::int64_t s = 0; s < streams; ++s) {
        // Streams are numbered from 10 and their objects from 100, which keeps them apart for up
        // to 90 streams.
        objectStreams.push_back(
            {10 + s, members, std::to_string(100 + s) + " 0 " + rest, "null", true});
        packed.push_back({100 + s, 10 + s, 0});
    }
    return objectStreamFile(objectStreams, packed);
}

Bytes listedObjects(std::int64_t rows, std::int64_t commentBytes)
{
    std::string file = "%PDF-1.7\n%" + std::string(static_cast<std::size_t>(commentBytes), 'c') +
                       "\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // One zero byte per row is the whole entry: a type field of width 0 defaults to type 1, so
    // each row says offset 0. A run of zeros compresses to very little.
    const auto data = TestSupport::zlibCompress(Bytes(static_cast<std::size_t>(rows), 0));
    const auto section = file.size();
    file += "2 0 obj\n<< /Type /XRef /Size " + std::to_string(rows) +
            " /W [0 1 0] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) +
            " >>\nstream\n" + std::string(data.begin(), data.end()) +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
    return Bytes(file.begin(), file.end());
}

Bytes startxrefToItself(std::int64_t lines)
{
    std::string file = "%PDF-1.7\n";
    // The right side is complete before anything is appended, so the number is the offset of this
    // very line: 9 for the first one.
    for (std::int64_t k = 0; k < lines; ++k)
        file += "startxref\n" + std::to_string(file.size()) + "\n";
    return Bytes(file.begin(), file.end());
}

Bytes onlyStartxrefLines(std::int64_t bytes)
{
    const std::string line = "startxref\n";
    // Only whole lines are written: 25 bytes asked for give two lines, 20 bytes.
    const auto file = repeated(line, bytes / static_cast<std::int64_t>(line.size()));
    return Bytes(file.begin(), file.end());
}

} // namespace TestSupport::HostilePDF
