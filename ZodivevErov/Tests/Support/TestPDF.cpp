/*
 * Assembles PDF files byte by byte from a description, including deliberately irregular ones. The
 * fluent setters only record objects and settings in the current revision; nothing is laid out
 * until build(), where a Builder writes the revisions in order into one buffer. Offsets are read
 * from the buffer's length as each object is written, collected as entries, and turned into a
 * table, a stream or a hybrid section. The highest object number, the trailer entries and the last
 * section's offset carry over from one revision to the next. Overrides change what is written,
 * while the returned File keeps the true positions.
 */
#include "Support/TestPDF.hpp"

#include "Support/Zlib.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace TestSupport {

using ZodivevErov::Bytes;

namespace {

// The width is a minimum: 17 at width 10 gives 0000000017, while a longer value is written in full
// and makes the row longer.
std::string padded(std::int64_t value, int width)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

// A table row has 18 bytes before its line end, so the two-byte forms give the regular 20 bytes
// and the one-byte forms give 19.
std::string lineEndText(TestPDF::LineEnd end)
{
    switch (end) {
    case TestPDF::LineEnd::spaceLF: return " \n";
    case TestPDF::LineEnd::spaceCR: return " \r";
    case TestPDF::LineEnd::crLF: return "\r\n";
    case TestPDF::LineEnd::lf: return "\n";
    case TestPDF::LineEnd::cr: return "\r";
    }
    return " \n";
}

// Runs of consecutive numbers: (first, count).
std::vector<std::pair<std::int64_t, std::int64_t>> runs(const std::vector<std::int64_t>& sorted)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    for (auto number : sorted) {
        // Needs ascending input: 0, 1, 2, 5, 6 gives (0, 3) and (5, 2). A repeated number does not
        // continue a run but starts a new one.
        if (!result.empty() && result.back().first + result.back().second == number) {
            ++result.back().second;
        } else {
            result.emplace_back(number, 1);
        }
    }
    return result;
}

// Fewest bytes that hold the value (at least one).
int byteWidth(std::int64_t value)
{
    int width = 1;
    // 255 needs one byte and 256 two. The limit of 8 also keeps the shift below 64 bits, beyond
    // which it would be undefined.
    while (width < 8 && (static_cast<std::uint64_t>(value) >> (8 * width)) != 0)
        ++width;
    return width;
}

void appendBigEndian(Bytes& out, std::int64_t value, int width)
{
    // Most significant byte first; bytes of the value above the given width are dropped.
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}

// Rows of `width` bytes, each stored as the PNG filter type 2 (Up) and its differences from the
// row above.
Bytes pngUp(const Bytes& rows, std::size_t width)
{
    Bytes out;
    // The input must be a whole number of rows, as the inner loop always reads a full width. Each
    // output row is one byte longer than its input row, for the filter type.
    for (std::size_t at = 0; at < rows.size(); at += width) {
        out.push_back(2);
        for (std::size_t k = 0; k < width; ++k) {
            // The first row has nothing above it and is stored as it is. Differences wrap modulo
            // 256: 3 below 5 becomes 254.
            const auto above = at >= width ? rows[at - width + k] : 0;
            out.push_back(static_cast<std::uint8_t>(rows[at + k] - above));
        }
    }
    return out;
}

// One cross-reference entry of a revision, in whichever form the section takes.
struct Entry {
    std::int64_t number = 0;
    bool packed = false;
    // The byte offset of an object in use, the object stream's number for a packed one, and 0 for
    // a free one.
    std::int64_t offsetOrStream = 0;
    // For a packed object its position within the object stream, otherwise its generation.
    std::int64_t generationOrIndex = 0;
    bool free = false;
};

// The head of the free list, which the first revision lists as object 0.
const Entry freeHead{0, false, 0, 65535, true};

// The output buffer. Everything is appended, so the current length is the file offset of whatever
// is written next.
class Writer {
public:
    void text(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    [[nodiscard]] std::int64_t position() const { return static_cast<std::int64_t>(out.size()); }

    // Writes an indirect object; a payload makes it a stream with a direct /Length.
    std::int64_t object(std::int64_t number, std::int64_t generation, const std::string& body,
                        const std::optional<Bytes>& data)
    {
        const auto offset = position();
        text(std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body);
        // Presence decides, not size: an empty payload still makes a stream. The line feed before
        // "endstream" is not part of the payload and is not counted in /Length.
        if (data) {
            text("\nstream\n");
            bytes(*data);
            text("\nendstream");
        }
        text("\nendobj\n");
        return offset;
    }

    Bytes out;
};

// "<< entries /Length n >>" for a stream whose dictionary the builder writes itself.
std::string streamDictionary(const std::string& entries, std::size_t length)
{
    return "<< " + entries + " /Length " + std::to_string(length) + " >>";
}

} // namespace

// One revision exists from the start, so the setters have something to fill before update() is
// ever called.
TestPDF::TestPDF(std::string version) : version_(std::move(version)), revisions_(1) {}

TestPDF& TestPDF::object(std::int64_t number, std::string body, std::int64_t generation)
{
    body = stored(body, number, generation);
    current().objects.push_back({number, generation, std::move(body), std::nullopt, false});
    return *this;
}

TestPDF& TestPDF::stream(std::int64_t number, std::string dictEntries, Bytes data, bool flate)
{
    if (flate) {
        // Compression comes before storedPayload(), and the dictionary is written last because
        // /Length must be the size of the payload as it finally stands in the file.
        data = zlibCompress(data);
        dictEntries += " /Filter /FlateDecode";
    }
    data = storedPayload(dictEntries, std::move(data), number);
    auto body = stored(streamDictionary(dictEntries, data.size()), number, 0);
    current().objects.push_back({number, 0, std::move(body), std::move(data), false});
    return *this;
}

TestPDF& TestPDF::placedObject(std::int64_t number, Bytes complete)
{
    // The bytes go out verbatim, header and all; the number serves only for the cross-reference
    // entry, which gets generation 0 whatever the bytes say.
    current().objects.push_back({number, 0, {}, std::nullopt, false, std::move(complete)});
    return *this;
}

TestPDF& TestPDF::packedObject(std::int64_t number, std::string body)
{
    // Unlike in object(), the body is kept as given; it passes through storedPayload() later,
    // together with the whole object stream that holds it.
    current().objects.push_back({number, 0, std::move(body), std::nullopt, true});
    return *this;
}

TestPDF& TestPDF::freeObject(std::int64_t number)
{
    current().freed.push_back(number);
    return *this;
}

TestPDF& TestPDF::trailer(std::string entries)
{
    current().trailerEntries = std::move(entries);
    return *this;
}

TestPDF& TestPDF::xref(XRefForm form)
{
    current().form = form;
    return *this;
}

TestPDF& TestPDF::compressSections()
{
    current().compress = true;
    return *this;
}

TestPDF& TestPDF::beforeSection(std::string text)
{
    current().beforeSection = std::move(text);
    return *this;
}

TestPDF& TestPDF::prev(std::int64_t value)
{
    current().prevOverride = value;
    return *this;
}

TestPDF& TestPDF::startxref(std::string valueText)
{
    // Kept as text rather than a number, so that a test can also write something that is no valid
    // offset.
    current().startxrefOverride = std::move(valueText);
    return *this;
}

TestPDF& TestPDF::entryShift(std::int64_t delta)
{
    current().entryShift = delta;
    return *this;
}

TestPDF& TestPDF::freeHeadNumberedOne()
{
    current().freeHeadNumberedOne = true;
    return *this;
}

TestPDF& TestPDF::lineEnd(LineEnd end)
{
    current().lineEnd = end;
    return *this;
}

TestPDF& TestPDF::omitStartxref()
{
    current().omitStartxref = true;
    return *this;
}

TestPDF& TestPDF::update()
{
    // The new revision starts with default settings, so form, compression and line end must be set
    // again; trailer entries, by contrast, are carried over when the file is built.
    revisions_.emplace_back();
    return *this;
}

// Writes the revisions one after another; each revision writes its objects, its object
// stream, its cross-reference section (table, stream or hybrid) and its startxref.
class TestPDF::Builder {
public:
    // Good for one build only, since build() moves the buffer and the result out. It refers to the
    // TestPDF, which must outlive it.
    explicit Builder(const TestPDF& pdf) : pdf_(pdf) {}

    File build()
    {
        start();
        // Only the first revision of a new file lists the head of the free list; an update to an
        // existing file leaves that to the base.
        for (std::size_t r = 0; r < pdf_.revisions_.size(); ++r)
            writeRevision(pdf_.revisions_[r], r == 0 && !pdf_.anchor_);
        file_.bytes = std::move(w_.out);
        return std::move(file_);
    }

private:
    // The header, or the base file an update is appended to; numbers new objects after every
    // object any revision names.
    void start()
    {
        if (const auto& anchor = pdf_.anchor_) {
            // With the base copied in first, position() gives offsets in the whole file and needs
            // no correction.
            w_.bytes(*pdf_.baseBytes_);
            // highest_ is the last number in use and new objects take ++highest_, hence the minus
            // one.
            highest_ = anchor->nextObjectNumber - 1;
            trailerEntries_ =
                "/Root " + std::to_string(anchor->rootObjectNumber) + " 0 R " +
                anchor->infoTrailerFragment +
                (anchor->crypt ? anchor->encryptTrailerFragment : anchor->idTrailerFragment);
            previousSection_ = anchor->previousStartxref;
        } else {
            w_.text("%PDF-" + pdf_.version_ + "\n%\xE2\xE3\xCF\xD3\n");
        }
        // Looks at later revisions too, so that a generated stream cannot take a number they
        // define: with objects 1 to 5 first and 9 in an update, the first generated stream becomes
        // 10.
        for (const auto& revision : pdf_.revisions_) {
            for (const auto& o : revision.objects)
                highest_ = std::max(highest_, o.number);
        }
    }

    void writeRevision(const Revision& revision, bool first)
    {
        std::vector<Entry> entries;
        // A freed number also leaves both maps, so the result no longer reports where an earlier
        // revision had placed it.
        for (const auto number : revision.freed) {
            entries.push_back({number, false, 0, 1, true});
            file_.offsets.erase(number);
            file_.packed.erase(number);
        }
        const auto packed = writeObjects(revision, entries);
        // Pushed even when nothing is packed, as 0, so that the list has one element per revision
        // and can be indexed like revisionEnds.
        file_.objectStreamNumbers.push_back(writeObjectStream(revision, packed, entries));

        // Written raw and given no entry, so no cross-reference section points to it.
        w_.text(revision.beforeSection);
        // A revision without entries of its own repeats the latest ones, or those taken from the
        // base file.
        if (revision.trailerEntries) trailerEntries_ = *revision.trailerEntries;
        const auto sectionOffset = revision.form == XRefForm::stream
                                       ? writeXRefStream(revision, first, entries, true,
                                                         prevText(revision) + " " + trailerEntries_)
                                       : writeTable(revision, first, entries);
        // Leaving out startxref also leaves out its "%%EOF". An override changes only the text
        // written here.
        if (!revision.omitStartxref) {
            w_.text("startxref\n" +
                    (revision.startxrefOverride ? *revision.startxrefOverride
                                                : std::to_string(sectionOffset)) +
                    "\n%%EOF\n");
        }
        file_.revisionEnds.push_back(w_.position());
        file_.sectionOffsets.push_back(sectionOffset);
        // The true offset, even where startxref was overridden, so that the next revision's /Prev
        // still finds this section.
        previousSection_ = sectionOffset;
    }

    // The objects at byte offsets; returns those to pack into the object stream.
    std::vector<const Object*> writeObjects(const Revision& revision, std::vector<Entry>& entries)
    {
        std::vector<const Object*> packed;
        for (const auto& o : revision.objects) {
            if (o.packed) {
                packed.push_back(&o);
                continue;
            }
            const auto offset = w_.position();
            if (o.complete) {
                w_.bytes(*o.complete);
            } else {
                w_.object(o.number, o.generation, o.body, o.data);
            }
            entries.push_back({o.number, false, offset, o.generation});
            // An object is in only one of the two maps: whichever way it was written last removes
            // it from the other.
            file_.offsets[o.number] = offset;
            file_.packed.erase(o.number);
        }
        return packed;
    }

    // The revision's one object stream, numbered after every other object; its number, or 0
    // when nothing is packed.
    std::int64_t writeObjectStream(const Revision& revision,
                                   const std::vector<const Object*>& packed,
                                   std::vector<Entry>& entries)
    {
        if (packed.empty()) return 0;
        // Rows of a classic table can only give byte offsets and have no form for an object inside
        // a stream.
        if (revision.form == XRefForm::table) {
            throw std::logic_error("packed objects need a stream or hybrid section");
        }
        const auto objectStreamNumber = ++highest_;
        std::string header;
        std::string members;
        for (std::size_t k = 0; k < packed.size(); ++k) {
            // Each pair is an object number and its offset among the members, read before the
            // member is added. Objects 7 and 8 with bodies "<<>>" and "42" give "7 0 8 5 " and,
            // with the line feed, a /First of 9.
            header +=
                std::to_string(packed[k]->number) + " " + std::to_string(members.size()) + " ";
            members += packed[k]->body + "\n";
            entries.push_back(
                {packed[k]->number, true, objectStreamNumber, static_cast<std::int64_t>(k)});
            file_.packed[packed[k]->number] = {objectStreamNumber, static_cast<std::int64_t>(k)};
            file_.offsets.erase(packed[k]->number);
        }
        header += "\n";
        auto payload = bytesOf(header + members);
        // /First counts bytes of the uncompressed data, so it is taken from the header before any
        // compression.
        auto objStmEntries = "/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " +
                             std::to_string(header.size());
        if (revision.compress) {
            payload = zlibCompress(payload);
            objStmEntries += " /Filter /FlateDecode";
        }
        payload = pdf_.storedPayload(objStmEntries, std::move(payload), objectStreamNumber);
        const auto dict = streamDictionary(objStmEntries, payload.size());
        const auto offset = w_.object(objectStreamNumber, 0, dict, payload);
        // The object stream is itself an ordinary object and needs an offset row, or the packed
        // objects could not be reached.
        entries.push_back({objectStreamNumber, false, offset, 0});
        file_.offsets[objectStreamNumber] = offset;
        return objectStreamNumber;
    }

    std::string prevText(const Revision& revision) const
    {
        // The override wins; without one, the first revision of a new file has no previous section
        // and gets no /Prev.
        const auto prev = revision.prevOverride ? revision.prevOverride : previousSection_;
        return prev ? " /Prev " + std::to_string(*prev) : "";
    }

    // A cross-reference stream holding `rows`; returns its offset. It lists itself when
    // `listsItself` (a stand-alone section) and takes the next free object number.
    std::int64_t writeXRefStream(const Revision& revision, bool first, std::vector<Entry> rows,
                                 bool listsItself, const std::string& extraEntries)
    {
        // The shift affects only the offsets written into rows; the maps in the result keep the
        // true ones.
        const auto shifted = [&](std::int64_t offset) { return offset + revision.entryShift; };
        // Taken before /Size is written, so that the size also covers this stream's own number.
        const auto number = ++highest_;
        const auto offset = w_.position();
        if (listsItself) rows.push_back({number, false, offset, 0});
        if (first && listsItself) rows.push_back(freeHead);
        // The /Index runs below are formed from neighbouring rows and need ascending numbers.
        std::sort(rows.begin(), rows.end(),
                  [](const Entry& a, const Entry& b) { return a.number < b.number; });
        std::int64_t widest = 0;
        for (const auto& row : rows) {
            widest =
                std::max(widest, row.packed ? row.offsetOrStream : shifted(row.offsetOrStream));
        }
        // The largest value sets the column width for all rows: 70000 needs 3 bytes, which gives
        // /W [1 3 2] and rows of 6 bytes.
        const int offsetWidth = byteWidth(widest);
        Bytes payload;
        std::vector<std::int64_t> numbers;
        for (const auto& row : rows) {
            numbers.push_back(row.number);
            // Entry types of a cross-reference stream: 0 is free, 1 is at an offset, 2 is inside
            // an object stream.
            payload.push_back(row.free ? 0 : row.packed ? 2 : 1);
            appendBigEndian(
                payload, row.free || row.packed ? row.offsetOrStream : shifted(row.offsetOrStream),
                offsetWidth);
            // Two bytes are just enough for the free head's generation 65535.
            appendBigEndian(payload, row.generationOrIndex, 2);
        }
        std::string index;
        for (const auto& [start, count] : runs(numbers)) {
            index.append(" ").append(std::to_string(start));
            index.append(" ").append(std::to_string(count));
        }
        std::string filter;
        if (revision.compress) {
            // One type byte, the offset column and two bytes for the last field. /Columns leaves
            // out the filter byte that pngUp() puts before each row.
            const auto rowWidth = static_cast<std::size_t>(3 + offsetWidth);
            payload = zlibCompress(pngUp(payload, rowWidth));
            filter = " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " +
                     std::to_string(rowWidth) + " >>";
        }
        // The substr drops the leading space of the index. There is at least one row, either the
        // stream itself or a packed object, so the index is not empty.
        const auto dict =
            streamDictionary("/Type /XRef /Size " + std::to_string(highest_ + 1) + " /W [1 " +
                                 std::to_string(offsetWidth) + " 2] /Index [" + index.substr(1) +
                                 "]" + filter + extraEntries,
                             payload.size());
        // Written as built, without the storedPayload() step that other streams go through.
        w_.object(number, 0, dict, payload);
        file_.xrefStreamNumbers.push_back(number);
        file_.offsets[number] = offset;
        file_.packed.erase(number);
        return offset;
    }

    // A classic table and trailer; a hybrid section puts its packed objects in an /XRefStm
    // stream written first. Returns the table's offset.
    std::int64_t writeTable(const Revision& revision, bool first, const std::vector<Entry>& entries)
    {
        const auto shifted = [&](std::int64_t offset) { return offset + revision.entryShift; };
        std::vector<Entry> tableRows;
        std::vector<Entry> streamRows;
        for (const auto& e : entries)
            (e.packed ? streamRows : tableRows).push_back(e);
        std::optional<std::int64_t> xrefStm;
        // A hybrid section with nothing packed comes out as a plain table.
        if (revision.form == XRefForm::hybrid && !streamRows.empty()) {
            const auto offset = writeXRefStream(revision, first, streamRows, false, "");
            xrefStm = offset;
            // highest_ is still the number the stream has just taken, so this row must be added
            // before another number is drawn. The stream did not list itself.
            tableRows.push_back({highest_, false, offset, 0});
        }
        if (first) tableRows.push_back(freeHead);
        std::sort(tableRows.begin(), tableRows.end(),
                  [](const Entry& a, const Entry& b) { return a.number < b.number; });
        std::vector<std::int64_t> numbers;
        for (const auto& e : tableRows)
            numbers.push_back(e.number);

        // Read only now, because a hybrid's stream has already been written in front of the table.
        const auto sectionOffset = w_.position();
        const auto end = lineEndText(revision.lineEnd);
        w_.text("xref\n");
        // Runs on across the subsections: the runs cover the sorted rows in order, so one counter
        // finds each row.
        std::size_t row = 0;
        for (const auto& [start, count] : runs(numbers)) {
            // Only the subsection's header changes: a run of six from 0 is announced as "1 6",
            // while its rows still begin with the free head.
            const bool numberedOne = start == 0 && revision.freeHeadNumberedOne;
            w_.text(std::to_string(numberedOne ? 1 : start) + " " + std::to_string(count) + "\n");
            for (std::int64_t k = 0; k < count; ++k, ++row) {
                const auto& e = tableRows[row];
                // In a free row this field is not a file offset, so the shift leaves it alone.
                const auto offset = e.free ? e.offsetOrStream : shifted(e.offsetOrStream);
                w_.text(padded(offset, 10) + " " + padded(e.generationOrIndex, 5) +
                        (e.free ? " f" : " n") + end);
            }
        }
        w_.text("trailer\n<< /Size " + std::to_string(highest_ + 1) + prevText(revision) +
                (xrefStm ? " /XRefStm " + std::to_string(*xrefStm) : "") + " " + trailerEntries_ +
                " >>\n");
        return sectionOffset;
    }

    const TestPDF& pdf_;
    File file_;
    Writer w_;
    std::int64_t highest_ = 0;
    std::string trailerEntries_;
    std::optional<std::int64_t> previousSection_;
};

TestPDF::File TestPDF::build() const
{
    return Builder(*this).build();
}

std::map<std::int64_t, ZodivevErov::PDFReader::Location> TestPDF::File::locations() const
{
    using Location = ZodivevErov::PDFReader::Location;
    std::map<std::int64_t, Location> result;
    for (const auto& [number, offset] : offsets)
        result[number] = Location::atOffset(offset);
    // The builder keeps the two maps disjoint, so this loop does not overwrite what the first one
    // set.
    for (const auto& [number, where] : packed)
        result[number] = Location::inObjectStream(where.first, where.second);
    return result;
}

Bytes TestPDF::bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

Bytes TestPDF::withPrefix(const Bytes& file, const std::string& prefix)
{
    // Offsets written in the file are not adjusted; each falls short of the real position by the
    // prefix's length.
    Bytes result = bytesOf(prefix);
    result.insert(result.end(), file.begin(), file.end());
    return result;
}

Bytes TestPDF::replacingLast(const Bytes& file, const std::string& from, const std::string& to)
{
    const auto found = std::find_end(file.begin(), file.end(), from.begin(), from.end());
    // The empty text is refused explicitly, since a search for it finds nothing meaningful to
    // replace.
    if (from.empty() || found == file.end()) {
        throw std::logic_error("replacingLast: '" + from + "' not in the file");
    }
    // The replacement may differ in length: replacing "bc" by "X" in "abcabc" gives "abcaX".
    // Whatever follows then moves, and offsets stored in the file are not updated.
    Bytes result(file.begin(), found);
    result.insert(result.end(), to.begin(), to.end());
    result.insert(result.end(), found + static_cast<std::ptrdiff_t>(from.size()), file.end());
    return result;
}

} // namespace TestSupport

// Lets GoogleTest show a readable location when a comparison fails; it looks for PrintTo in the
// namespace of the type, which is why this stands outside TestSupport.
void ZodivevErov::PrintTo(const PDFReader::Location& location, std::ostream* out)
{
    if (location.kind == PDFReader::Location::Kind::offset) {
        *out << "offset " << location.offset;
    } else {
        *out << "stream " << location.stream << " index " << location.index;
    }
}
