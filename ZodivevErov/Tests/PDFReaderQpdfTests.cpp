// The cross-reference reader against qpdf on files qpdf itself wrote: the object map agrees with
// `qpdf --show-xref`, every object parses to the value qpdf's JSON shows (strings of objects at
// byte offsets decrypted first), and every stream's raw payload is what qpdf's
// `--raw-stream-data` gives.
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using TestSupport::quoted;
using TestSupport::TestPDF;
namespace fs = std::filesystem;

namespace {

// Objects of many kinds: literal and hex strings with escapes and binary bytes, a UTF-16 text
// string, nested containers, reals, and streams of text and of binary data.
TestPDF::File sourceFile()
{
    // The factor 7 has no common divisor with 256, so the first 256 values of k already give each
    // byte value once, and k = 37 wraps to 3. The payload therefore holds line ends, brackets and
    // bytes that are not text, which a reader must carry through unchanged.
    Bytes binary;
    for (int k = 0; k < 300; ++k)
        binary.push_back(static_cast<std::uint8_t>(k * 7));
    // The kinds of value are spread over objects that can be compared one by one: reals in objects
    // 3 and 6, escaped and hexadecimal strings in object 5, booleans and null in object 6, text
    // and binary streams in objects 4 and 7.
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R /Names 6 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 792] /Contents 4 0 R "
                   "/Resources << >> >>")
        .stream(4, "", TestPDF::bytesOf("BT /F1 12 Tf 72 712 Td (Hello) Tj ET"))
        .object(5, "<< /Title (Caf\\351 \\(one\\)) /Author <FEFF00410042> /Keywords <00FF10> "
                   "/Subject (line\\nbreak) /Producer (qpdf differential) >>")
        .object(6, "<< /Dests << /Here [3 0 R /XYZ 0 792 -1.25] >> /Flags [true false null] >>")
        .stream(7, "/Subtype /Binary", binary)
        .trailer("/Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF>"
                 "<00112233445566778899AABBCCDDEEFF>]")
        .build();
}

// The value with every string decrypted as a string of object objNum, generation gen.
PDFValue decrypted(const PDFValue& value, const PDFCrypt& crypt, std::int64_t objNum,
                   std::int64_t gen)
{
    // Recursion ends here for strings. The containers below pass objNum and gen down unchanged,
    // because a nested string is encrypted under the numbers of the indirect object that contains
    // it.
    if (const auto* string = value.stringValue()) {
        return PDFValue::string(crypt.decrypt(*string, objNum, gen));
    }
    if (const auto* array = value.arrayValue()) {
        PDFValue::Array elements;
        for (const auto& element : *array)
            elements.push_back(decrypted(element, crypt, objNum, gen));
        return PDFValue::array(std::move(elements));
    }
    // Only the entries' values are decrypted. Dictionary keys are names, which PDF encryption
    // leaves in clear.
    if (const auto* dict = value.dictValue()) {
        PDFValue::Dict entries;
        for (const auto& [key, entry] : *dict)
            entries[key] = decrypted(entry, crypt, objNum, gen);
        return PDFValue::dict(std::move(entries));
    }
    // Numbers, names, booleans, null and references hold no encrypted bytes and come back as they
    // are.
    return value;
}

// The function returns void because the ASSERT macros need that. A failed ASSERT leaves only this
// function, so the caller's loop still goes on to its next case.
void compareWithQpdf(const fs::path& file)
{
    const auto reader = PDFReader::parse(TestSupport::readFile(file));
    EXPECT_EQ(reader.locations, TestSupport::qpdfXref(file));
    // An equal object map could also come out of a repair, so this makes sure that the file was
    // read by its own startxref and offsets.
    EXPECT_FALSE(reader.recovered);

    const auto objects = TestSupport::qpdfObjects(file);
    ASSERT_TRUE(objects.is_object());
    // The encryption dictionary's strings are stored in clear.
    const auto encryptNumber = PDFReader::objectRef("/Encrypt", reader.trailerDict);
    for (const auto& [number, location] : reader.locations) {
        SCOPED_TRACE("object " + std::to_string(number));
        const auto gen = reader.generation(number);
        ASSERT_TRUE(gen);
        // The keys of qpdf's JSON look like "obj:4 0 R". The generation is part of the key, so a
        // wrong one shows up as a missing entry.
        const auto entry =
            objects.find("obj:" + std::to_string(number) + " " + std::to_string(*gen) + " R");
        ASSERT_NE(entry, objects.end());
        // For a stream object the parsed value is the dictionary its text begins with, which is
        // compared with the "dict" of qpdf's stream entry below.
        PDFValueParser parser(PDFReader::bytesOfText(reader.objectBody(number)));
        auto value = parser.parseValue(0);
        ASSERT_TRUE(value);
        // Cross-reference streams are never encrypted, their dictionary's strings included.
        const auto* dict = value->dictValue();
        // The default iterator only fills the type when the value is no dictionary. It is never
        // compared, since isXRef tests dict first.
        const auto type = dict ? dict->find("Type") : PDFValue::Dict::const_iterator();
        const bool isXRef = dict && type != dict->end() && type->second == PDFValue::name("XRef");
        const bool atOffset = location.kind == PDFReader::Location::Kind::offset;
        // Strings inside an object stream are not encrypted one by one, only the containing stream
        // is. Decrypting them again would spoil them, hence the test for an object at a byte
        // offset.
        if (reader.crypt && atOffset && number != encryptNumber && !isXRef) {
            value = decrypted(*value, *reader.crypt, number, *gen);
        }
        const auto isStream = entry->contains("stream");
        // qpdf's JSON gives a stream as "stream" with its "dict" inside, and other objects as
        // "value".
        const auto& expected = isStream ? entry->at("stream").at("dict") : entry->at("value");
        EXPECT_EQ(TestSupport::qpdfMismatch(*value, expected, "object"), "");
        if (!isStream) continue;

        // The payload comes back as stored in the file, still encrypted and still compressed.
        // qpdf's raw stream data is decrypted but not decompressed, so only the decryption has to
        // be done here before comparing.
        auto payload = reader.rawStream(number).second;
        // Unlike the strings above, no test of the location is needed, because a stream cannot lie
        // inside an object stream.
        if (reader.crypt && !reader.crypt->streamsAreClear && !isXRef) {
            payload = reader.crypt->decrypt(payload, number, *gen);
        }
        const auto raw = TestSupport::runCommand("qpdf --show-object=" + std::to_string(number) +
                                                 " --raw-stream-data " + quoted(file));
        EXPECT_EQ(payload, Bytes(raw.output.begin(), raw.output.end()));
    }
}

TEST(PDFReaderQpdf, FilesQpdfWrote)
{
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    struct Case {
        const char* name;
        const char* options;
    };
    // The options go into the command line as they stand, before the two file names. Each
    // --encrypt group therefore has to end with its own "--", or qpdf would take the source name
    // for a part of it.
    const Case cases[] = {
        {"plain", "--object-streams=disable"},
        {"object streams", "--object-streams=generate"},
        {"linearized", "--linearize"},
        {"linearized with object streams", "--linearize --object-streams=generate"},
        {"RC4 40-bit", "--allow-weak-crypto --encrypt '' owner 40 --"},
        {"RC4 128-bit", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
        {"AES 128-bit with object streams",
         "--object-streams=generate --encrypt '' owner 128 --use-aes=y --"},
        {"AES 256-bit", "--encrypt '' owner 256 --"},
        {"AES 256-bit with object streams", "--object-streams=generate --encrypt '' owner 256 --"},
    };
    TestSupport::TemporaryDirectory directory;
    const auto source = directory.path() / "source.pdf";
    TestSupport::writeFile(source, sourceFile().bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = directory.path() / "written.pdf";
        // Error output is joined to the normal output, so that qpdf's own message appears when the
        // exit code check fails.
        const auto written = TestSupport::runCommand("qpdf " + std::string(c.options) + " " +
                                                     quoted(source) + " " + quoted(file) + " 2>&1");
        // qpdf also ends with a code other than 0 when it only has warnings, so a source file it
        // finds doubtful fails here, before its output is compared.
        ASSERT_EQ(written.exitCode, 0) << written.output;
        // An exception from the reader is turned into a failure of this case, which lets the
        // remaining cases run.
        try {
            compareWithQpdf(file);
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(PDFReaderQpdf, UserPasswordIsRequired)
{
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    TestSupport::TemporaryDirectory directory;
    const auto source = directory.path() / "source.pdf";
    TestSupport::writeFile(source, sourceFile().bytes);
    // The two entries give different encryption schemes, whose password checks differ, so each
    // must report the missing password by itself.
    for (const auto* bits : {"128 --use-aes=y", "256"}) {
        SCOPED_TRACE(bits);
        const auto file = directory.path() / "locked.pdf";
        ASSERT_EQ(TestSupport::runCommand("qpdf --encrypt user owner " + std::string(bits) +
                                          " -- " + quoted(source) + " " + quoted(file))
                      .exitCode,
                  0);
        try {
            (void)PDFReader::parse(TestSupport::readFile(file));
            ADD_FAILURE() << "opened";
        } catch (const SigningError& error) {
            // The whole error value is compared and not just the fact of a throw. A file rejected
            // for another reason, such as a bad cross-reference section, would not pass.
            EXPECT_EQ(error, SigningError::pdfPasswordRequired());
        }
    }
}

} // namespace
