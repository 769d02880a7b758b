/*
 * Encrypts one small document with qpdf in several ways and compares what PDFCrypt makes of each
 * result with qpdf's own answers. The fixture writes the plain source into a temporary directory,
 * encrypted runs qpdf on it, and open scans the new file for object headers and passes its trailer
 * to PDFCrypt::make. The first test then walks the same headers again to decrypt strings and
 * streams, because decryption needs each object's number and generation. The second test locks the
 * files with a user password and expects a refusal.
 */
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/Thrown.hpp"
#include "Support/Zlib.hpp"

// The security handler against qpdf: small files encrypted by qpdf with the empty user password
// must give qpdf's file key, and their streams and strings must decrypt to what qpdf decrypts.
// The encryption dictionary and /ID are read from each file directly: objects are found by
// their "n g obj" headers, the trailer after the last "trailer" keyword.
namespace {

using ZodivevErov::Bytes;
using ZodivevErov::ByteView;
using ZodivevErov::PDFCrypt;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFText;
using Algorithm = PDFCrypt::Algorithm;

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string contentText()
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "BT /F1 12 Tf 72 " + std::to_string(700 - i) + " Td (Hi) Tj ET\n";
    return text;
}

Bytes sourcePDF()
{
    // Object 6 hangs on the catalog through /Extra because qpdf does not write objects that
    // nothing refers to. Object 5 holds one string of each form, and <416C696365> spells Alice.
    // Objects 4 and 6 are the two streams the test counts.
    return TestSupport::TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>")
        .stream(4, "/Filter /FlateDecode", TestSupport::zlibCompress(bytes(contentText())))
        .object(5, "<< /Title (Secret title) /Author <416C696365> >>")
        .stream(6, "", bytes("a stream without a filter"))
        .trailer("/Root 1 0 R /Info 5 0 R")
        .build()
        .bytes;
}

struct ObjectHeader {
    std::int64_t number;
    std::int64_t generation;
    std::int64_t offset;
};

// Every "n g obj" that starts a line.
std::vector<ObjectHeader> objectHeaders(ByteView file)
{
    std::vector<ObjectHeader> headers;
    // Works backwards from " obj": in "\n12 0 obj" the match is at index 5, the walk over digits
    // and spaces stops at index 1, and the byte before that is a line break. The search resumes
    // one byte after the match, or it would find the same place again. "endobj" does not match,
    // having no space before "obj".
    for (auto at = PDFReader::firstRange(" obj", file, 0); at;
         at = PDFReader::firstRange(" obj", file, *at + 1)) {
        std::int64_t start = *at;
        while (start > 0 && (std::isdigit(file[start - 1]) || file[start - 1] == ' '))
            --start;
        // Text in the middle of a line is not a header. The very start of the file counts as a
        // line start.
        if (start > 0 && file[start - 1] != '\n' && file[start - 1] != '\r') continue;
        std::int64_t position = start;
        const auto number = PDFReader::readInt(file, position);
        position = PDFReader::skipWhitespace(file, position);
        const auto generation = PDFReader::readInt(file, position);
        // Both numbers must parse, so a line with fewer than two integers before "obj" is passed
        // over.
        if (number && generation) headers.push_back({*number, *generation, start});
    }
    return headers;
}

Bytes trailerOf(ByteView file)
{
    const std::string text(file.begin(), file.end());
    // Searching from the end picks the newest trailer if the file has more than one.
    const auto at = text.rfind("trailer");
    if (at == std::string::npos) throw std::runtime_error("no trailer keyword");
    return PDFReader::dictionaryBodyBytes(file, static_cast<std::int64_t>(at));
}

std::string run(const std::string& commandLine)
{
    const auto result = TestSupport::runCommand(commandLine);
    // qpdf also exits with a non-zero status when it only has warnings, so a warning fails the
    // test too.
    if (result.exitCode != 0) throw std::runtime_error("command failed: " + commandLine);
    return result.output;
}

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

struct Case {
    std::string name;
    // Must contain '' as the user password, because NonEmptyUserPasswordIsRequired replaces those
    // two characters.
    std::string qpdfOptions; // between "--encrypt" and the files
    Algorithm algorithm;
    std::int64_t revision;
    std::size_t keyLength;
};

std::vector<Case> encryptions()
{
    // qpdf refuses to write RC4 files without --allow-weak-crypto. Clear metadata lifts RC4-128
    // from revision 3 to 4, as /EncryptMetadata has no meaning before that. The last two rows
    // share cipher and key length and differ in how the password is hashed.
    return {
        {"RC4-40", "--allow-weak-crypto --encrypt '' owner 40 --", Algorithm::rc4, 2, 5},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --", Algorithm::rc4, 3, 16},
        {"RC4-128, metadata in clear",
         "--allow-weak-crypto --encrypt '' owner 128 --cleartext-metadata --", Algorithm::rc4, 4,
         16},
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --", Algorithm::aesCBC, 4, 16},
        {"AES-128, metadata in clear", "--encrypt '' owner 128 --use-aes=y --cleartext-metadata --",
         Algorithm::aesCBC, 4, 16},
        {"AES-256 revision 5", "--encrypt '' owner 256 --force-R5 --", Algorithm::aesCBC, 5, 32},
        {"AES-256 revision 6", "--encrypt '' owner 256 --", Algorithm::aesCBC, 6, 32},
    };
}

class PDFCryptAgainstQpdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf is not installed");
        source_ = directory_.path() / "source.pdf";
        TestSupport::writeFile(source_, sourcePDF());
    }

    // Encrypts the source with the options; returns the path of the encrypted file.
    std::filesystem::path encrypted(const std::string& options, const std::string& name)
    {
        // The name must differ from case to case, since the files of one test share a directory.
        const auto target = directory_.path() / name;
        run("qpdf " + options + " " + quoted(source_) + " " + quoted(target));
        return target;
    }

    static std::optional<PDFCrypt> open(ByteView file)
    {
        std::map<std::int64_t, std::int64_t> offsets;
        // A later header with the same number replaces an earlier one, so the last definition in
        // the file wins.
        for (const auto& header : objectHeaders(file))
            offsets[header.number] = header.offset;
        return PDFCrypt::make(trailerOf(file), [&](std::int64_t number) {
            // A number without a header makes at() throw instead of yielding offset 0 and a wrong
            // object.
            return PDFReader::dictBodyBytesAtOffset(number, offsets.at(number), file);
        });
    }

    TestSupport::TemporaryDirectory directory_;
    std::filesystem::path source_;
};

TEST_F(PDFCryptAgainstQpdf, FileKeyStreamsAndStrings)
{
    const auto cases = encryptions();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const auto path = encrypted(c.qpdfOptions, "case" + std::to_string(index) + ".pdf");
        const Bytes file = TestSupport::readFile(path);

        const auto crypt = open(file);
        ASSERT_TRUE(crypt.has_value());
        EXPECT_EQ(crypt->algorithm, c.algorithm);
        EXPECT_EQ(crypt->revision, c.revision);
        // Also holds for the rows with clear metadata: that option spares only the metadata
        // stream, and the source document has none.
        EXPECT_FALSE(crypt->streamsAreClear);
        EXPECT_FALSE(crypt->stringsAreClear);
        EXPECT_EQ(crypt->fileKey.size(), c.keyLength);
        const std::string report =
            run("qpdf --show-encryption --show-encryption-key " + quoted(path));
        // The line break at the end keeps a shorter key from matching the beginning of qpdf's
        // longer one.
        EXPECT_NE(report.find("Encryption key = " + TestSupport::toHex(crypt->fileKey) + "\n"),
                  std::string::npos)
            << report;

        int streams = 0;
        bool sawInfo = false;
        for (const auto& header : objectHeaders(file)) {
            SCOPED_TRACE("object " + std::to_string(header.number));
            const PDFText body = PDFReader::bodyAtOffset(header.number, header.offset, file);
            // Encryption covers strings and streams but not names, so /Title can be found in the
            // encrypted body.
            if (body.find("/Title") != PDFText::npos) {
                const Bytes dict =
                    PDFReader::dictBodyBytesAtOffset(header.number, header.offset, file);
                const auto title = PDFCrypt::stringValue("/Title", dict, false);
                const auto author = PDFCrypt::stringValue("/Author", dict, false);
                ASSERT_TRUE(title && author);
                // Up to revision 4 the object number and generation are mixed into the key, so
                // values from another header would give garbage. Both string forms must decrypt
                // alike once their escapes or hex digits are read.
                EXPECT_EQ(crypt->decrypt(*title, header.number, header.generation),
                          bytes("Secret title"));
                EXPECT_EQ(crypt->decrypt(*author, header.number, header.generation),
                          bytes("Alice"));
                sawInfo = true;
            }
            if (body.find("stream") == PDFText::npos) continue;
            const PDFText dict = PDFReader::dictBodyAtOffset(header.number, header.offset, file);
            const ByteView payload =
                PDFReader::streamData(header.number, header.offset, dict, file);
            const Bytes plain = crypt->decrypt(payload, header.number, header.generation);
            // qpdf decrypts and unfilters in this one call, so its output is compared after both
            // steps here.
            const std::string expected = run("qpdf --show-object=" + std::to_string(header.number) +
                                             " --filtered-stream-data " + quoted(path));
            // Filters are undone after decryption because they were applied before encryption. The
            // dictionary is the one in the encrypted file: by default qpdf compresses streams that
            // had no filter, such as object 6.
            const Bytes decoded = PDFReader::decodeStream(plain, dict);
            EXPECT_EQ(std::string(decoded.begin(), decoded.end()), expected);
            ++streams;
        }
        // Guards against a header scan that finds too little, which would let the loop pass with
        // nothing compared.
        EXPECT_EQ(streams, 2);
        EXPECT_TRUE(sawInfo);
    }
}

TEST_F(PDFCryptAgainstQpdf, NonEmptyUserPasswordIsRequired)
{
    const auto cases = encryptions();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        std::string options = c.qpdfOptions;
        // Turns '' into user and leaves the owner password as it is, so the empty password no
        // longer opens the file.
        options.replace(options.find("''"), 2, "user");
        const Bytes file =
            TestSupport::readFile(encrypted(options, "locked" + std::to_string(index) + ".pdf"));
        EXPECT_EQ(TestSupport::thrownMessage([&] { (void)open(file); }), "pdfPasswordRequired");
    }
}

} // namespace
