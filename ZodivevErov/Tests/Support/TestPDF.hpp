#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <iosfwd>

namespace TestSupport {

// Builds PDF files for tests, revision by revision: classic tables, cross-reference streams,
// object streams, hybrid files and incremental updates, with knobs that damage a file in a
// controlled way. Everything is written in PDF text with fixed layout, so offsets are exact and
// a build is reproducible byte for byte.
//
//     auto file = TestPDF().object(1, "<< /Type /Catalog /Pages 2 0 R >>")
//                          .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
//                          .trailer("/Root 1 0 R")
//                          .build();
class TestPDF {
public:
    enum class XRefForm { table, stream, hybrid };

    // How the entry lines of a classic table end (the standard form is " \n", 20-byte entries).
    enum class LineEnd { spaceLF, spaceCR, crLF, lf, cr };

    // One object of a revision as written.
    struct Object {
        std::int64_t number = 0;
        std::int64_t generation = 0;
        std::string body; // text between "obj" and "endobj"; a stream's dictionary
        std::optional<ZodivevErov::Bytes> data; // a stream's payload as stored
        bool packed = false;                    // stored in the revision's object stream
        // Written exactly as given in place of body and data ("N G obj ... endobj\n").
        std::optional<ZodivevErov::Bytes> complete;
    };

    // A written file and where its parts went.
    struct File {
        ZodivevErov::Bytes bytes;
        // Header offset of every object at a byte offset, newest definition.
        std::map<std::int64_t, std::int64_t> offsets;
        // Object stream and member index of every packed object, newest definition.
        std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> packed;
        // Offset of each revision's cross-reference section, oldest first.
        std::vector<std::int64_t> sectionOffsets;
        // Object numbers of the object stream and cross-reference stream each revision wrote
        // (0 when it wrote none).
        std::vector<std::int64_t> objectStreamNumbers;
        std::vector<std::int64_t> xrefStreamNumbers;
        // Offset just after each revision's "%%EOF" line: the end of a signature's byte range
        // that covers that revision.
        std::vector<std::int64_t> revisionEnds;

        // Where a reader should find each object: `offsets` and `packed` as locations.
        [[nodiscard]] std::map<std::int64_t, ZodivevErov::PDFReader::Location> locations() const;
    };

    explicit TestPDF(std::string version = "1.7");

    // Incremental updates appended to a file TestPDF did not build (a qpdf-encrypted file, a
    // corpus file): the revisions described are updates numbered after the base's objects, whose
    // trailers chain to its newest section and repeat its /Root, /Info, /ID and /Encrypt. Over an
    // encrypted base, strings and stream payloads are written encrypted for their object, except
    // what such a file keeps in clear: the /Contents of a signature dictionary and, under
    // /EncryptMetadata false, a /Type /Metadata stream. (TestPDFUpdates.cpp)
    [[nodiscard]] static TestPDF appendingTo(std::shared_ptr<const ZodivevErov::Bytes> base);
    // The base's facts as the update writer reads them; absent for a file built whole.
    [[nodiscard]] const std::optional<ZodivevErov::PDFStructure::IncrementalUpdateAnchor>&
    base() const
    {
        return anchor_;
    }

    // ---- content of the revision being described ----
    TestPDF& object(std::int64_t number, std::string body, std::int64_t generation = 0);
    // A stream object: `dictEntries` go inside its dictionary beside /Length (and /Filter
    // /FlateDecode when `flate` compresses the data with zlib).
    TestPDF& stream(std::int64_t number, std::string dictEntries, ZodivevErov::Bytes data,
                    bool flate = false);
    // An object whose complete bytes a writer under test made, placed as they are: never
    // encrypted or changed.
    TestPDF& placedObject(std::int64_t number, ZodivevErov::Bytes complete);
    // An object stored in this revision's object stream (needs a stream or hybrid section).
    TestPDF& packedObject(std::int64_t number, std::string body);
    // A free entry for the number in this revision's section: an "f" line in a table, a type-0
    // row in a stream. In a hybrid section it goes to the table, where writers mark free the
    // objects they pack into the section's object stream (which still places them).
    TestPDF& freeObject(std::int64_t number);
    // Trailer entries besides /Size, /Prev and /XRefStm (e.g. "/Root 1 0 R /ID [<..><..>]").
    // A revision without its own entries repeats the previous revision's.
    TestPDF& trailer(std::string entries);
    TestPDF& xref(XRefForm form);
    // Compresses the revision's object stream with Flate, and its cross-reference stream with
    // Flate after the PNG Up predictor, as most writers do.
    TestPDF& compressSections();
    // Writes bytes (a comment, junk) after the revision's objects, before its section.
    TestPDF& beforeSection(std::string text);

    // ---- controlled damage of the revision being described ----
    TestPDF& prev(std::int64_t value);         // /Prev written instead of the true one
    TestPDF& startxref(std::string valueText); // text after "startxref" instead of the offset
    TestPDF& entryShift(std::int64_t delta);   // added to every offset the section lists
    TestPDF& freeHeadNumberedOne();            // first subsection "1 n" with the free head
    TestPDF& lineEnd(LineEnd end);
    TestPDF& omitStartxref();

    // Ends the revision being described; later calls describe an incremental update.
    TestPDF& update();

    [[nodiscard]] File build() const;

    // ---- byte edits on a built file ----
    [[nodiscard]] static ZodivevErov::Bytes bytesOf(const std::string& text);
    [[nodiscard]] static ZodivevErov::Bytes withPrefix(const ZodivevErov::Bytes& file,
                                                       const std::string& prefix);
    // Replaces the last occurrence of `from` (which must occur) by `to`.
    [[nodiscard]] static ZodivevErov::Bytes
    replacingLast(const ZodivevErov::Bytes& file, const std::string& from, const std::string& to);

private:
    class Builder;

    struct Revision {
        std::vector<Object> objects;
        std::vector<std::int64_t> freed;
        std::optional<std::string> trailerEntries;
        XRefForm form = XRefForm::table;
        bool compress = false;
        std::string beforeSection;
        std::optional<std::int64_t> prevOverride;
        std::optional<std::string> startxrefOverride;
        std::int64_t entryShift = 0;
        bool freeHeadNumberedOne = false;
        LineEnd lineEnd = LineEnd::spaceLF;
        bool omitStartxref = false;
    };

    Revision& current() { return revisions_.back(); }
    // Object text and stream payloads as the base's security handler stores them.
    [[nodiscard]] std::string stored(const std::string& body, std::int64_t number,
                                     std::int64_t generation) const;
    [[nodiscard]] ZodivevErov::Bytes storedPayload(const std::string& dictEntries,
                                                   ZodivevErov::Bytes data,
                                                   std::int64_t number) const;

    std::string version_;
    std::vector<Revision> revisions_;
    std::shared_ptr<const ZodivevErov::Bytes> baseBytes_;
    std::optional<ZodivevErov::PDFStructure::IncrementalUpdateAnchor> anchor_;
};

} // namespace TestSupport

namespace ZodivevErov {
// How test failures show a location: "offset 15" or "stream 9 index 2".
void PrintTo(const PDFReader::Location& location, std::ostream* out);
} // namespace ZodivevErov
