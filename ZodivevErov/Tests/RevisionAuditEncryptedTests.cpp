// The revision audit over files qpdf encrypted: each revision's strings and streams are compared
// decrypted by its own reader, so a rewritten content stream is seen, objects rewritten unchanged
// under fresh AES initialisation vectors are not a change, and a metadata stream the file keeps in
// clear is not decrypted.
#include "RevisionAuditTestSupport.hpp"
#include "Support/References.hpp"

#include <gtest/gtest.h>

#include "ZodivevErov/RevisionAuditDetail.hpp"

using namespace RevisionAuditTest;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFValue;
namespace detail = ZodivevErov::RevisionAudit::detail;

namespace {

// The plain document encrypted by qpdf, which renumbers its objects.
std::shared_ptr<const Bytes> encrypted(const std::string& arguments)
{
    // The result holds its own copy of the bytes in memory, so it does not depend on this
    // directory after the return.
    TestSupport::TemporaryDirectory directory;
    const auto source = directory.path() / "plain.pdf";
    const auto target = directory.path() / "encrypted.pdf";
    TestSupport::writeFile(source, Document().base().build().bytes);
    // Streams stay uncompressed, so once decrypted the content stream is the plain text that the
    // test writes back.
    const auto result =
        TestSupport::runCommand("qpdf --compress-streams=n " + arguments + " " +
                                TestSupport::quoted(source) + " " + TestSupport::quoted(target));
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the reading still goes ahead.
    EXPECT_EQ(result.exitCode, 0) << arguments;
    return std::make_shared<const Bytes>(TestSupport::readFile(target));
}

// The numbers qpdf gave the page's content stream, the text field and the XMP stream, found
// through the catalog.
struct Numbers {
    std::int64_t contents = 0;
    std::int64_t textField = 0;
    std::int64_t metadata = 0;
};

// Relies on the shape of the base document: a direct /Annots array whose second entry is the text
// field, and /Contents and /Metadata held as references. The walk goes from the trailer's /Root to
// the first of the /Kids, because the numbers used when building the document no longer hold after
// qpdf.
Numbers numbersOf(const PDFReader& reader)
{
    auto budget = detail::Budget::forFile(reader.bytes.size());
    detail::ObjectValues values(reader, budget);
    const auto refOf = [](const PDFValue& value, const char* key) {
        return detail::refNumber(*value.dictValue(), key).value();
    };
    const auto catalog = values.value(PDFReader::objectRef("/Root", reader.trailerDict).value());
    const auto pages = values.value(refOf(catalog, "Pages"));
    const auto page =
        values.value(pages.dictValue()->at("Kids").arrayValue()->front().refValue()->objectNumber);
    const auto annots = page.dictValue()->at("Annots").arrayValue();
    return {refOf(page, "Contents"), annots->at(1).refValue()->objectNumber,
            refOf(catalog, "Metadata")};
}

} // namespace

TEST(RevisionAuditEncrypted, StringsAndStreamsCompareDecrypted)
{
    if (!haveQpdf()) ZE_REFERENCE_MISSING("qpdf is not installed");
    // With a 128-bit key the cipher has to be chosen by --use-aes, and RC4 also needs the
    // weak-crypto flag, without which qpdf may refuse it. A 256-bit key implies AES.
    const std::string rc4 = "--allow-weak-crypto --encrypt \"\" owner 128 --use-aes=n --";
    const std::string aes128 = "--encrypt \"\" owner 128 --use-aes=y --cleartext-metadata --";
    const std::string aes256 = "--encrypt \"\" owner 256 --";
    // Must stay equal to the content stream of the base document, since the unchanged cases write
    // it back and expect no difference.
    const auto hello = TestPDF::bytesOf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");

    enum class Update { contentRewritten, rewrittenUnchanged, metadataRewritten };
    struct Case {
        std::string name;
        std::string arguments;
        Update update;
        Verdict expected;
    };
    // The first three cases show that a real change is seen under each cipher, the next two that
    // moving objects alone is not a change, and the last that XMP may be rewritten.
    const Case cases[] = {
        {"RC4, content rewritten", rc4, Update::contentRewritten, Verdict::disallowed},
        {"AES-256, content rewritten", aes256, Update::contentRewritten, Verdict::disallowed},
        {"AES-128, content rewritten", aes128, Update::contentRewritten, Verdict::disallowed},
        {"RC4, rewritten unchanged", rc4, Update::rewrittenUnchanged, Verdict::allowed},
        {"AES-256, rewritten unchanged", aes256, Update::rewrittenUnchanged, Verdict::allowed},
        {"AES-128 with clear metadata, XMP rewritten", aes128, Update::metadataRewritten,
         Verdict::allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = encrypted(c.arguments);
        const auto reader = PDFReader::parse(base);
        // Shows that the base really is encrypted, and guards the uses of crypt below.
        ASSERT_TRUE(reader.crypt.has_value());
        const auto numbers = numbersOf(reader);
        auto pdf = TestPDF::appendingTo(base);
        switch (c.update) {
        case Update::contentRewritten:
            // Reusing the object's number makes the update replace the page's text, turning Hello
            // into Paid.
            pdf.stream(numbers.contents, "",
                       TestPDF::bytesOf("BT /F1 12 Tf 72 700 Td (Paid) Tj ET"));
            break;
        case Update::rewrittenUnchanged: {
            // Fresh initialisation vectors: the stored bytes differ, the plain ones do not.
            const auto field = reader.crypt->decryptingStrings(reader.objectBody(numbers.textField),
                                                               numbers.textField, 0);
            pdf.stream(numbers.contents, "", hello).object(numbers.textField, field);
            break;
        }
        case Update::metadataRewritten:
            // Without this check, the case could pass on a file whose metadata was encrypted after
            // all.
            ASSERT_TRUE(reader.crypt->metadataIsClear);
            pdf.stream(numbers.metadata, "/Type /Metadata /Subtype /XML",
                       TestPDF::bytesOf("<x:xmpmeta>2</x:xmpmeta>"));
            break;
        }
        const auto file = pdf.build();
        // The update is appended, so the base is an untouched prefix and its size is where the
        // signed revision ends.
        const auto signedEnd = static_cast<std::int64_t>(base->size());
        EXPECT_EQ(audit(file.bytes, signedEnd).verdict, c.expected);
        // An independent reader accepts the file, so the verdict does not come from a malformed
        // update.
        EXPECT_EQ(qpdfCheck(file.bytes), 0);
        // Pins what each update moved. For the unchanged cases the set holds two objects, which
        // proves that allowed was reached by comparing them and not because nothing had been
        // rewritten.
        const std::set<std::int64_t> expectedMoves =
            c.update == Update::contentRewritten ? std::set<std::int64_t>{numbers.contents}
            : c.update == Update::metadataRewritten
                ? std::set<std::int64_t>{numbers.metadata}
                : std::set<std::int64_t>{numbers.contents, numbers.textField};
        EXPECT_EQ(relocatedByQpdf(file.bytes, signedEnd, file), expectedMoves);
    }
}
