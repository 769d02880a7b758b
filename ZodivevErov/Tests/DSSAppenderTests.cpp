// The document-security-store appender: its scan for the last signature's CMS, its catalog and
// store texts, and whole updates over small signed files (plain and encrypted by qpdf) that qpdf,
// pdfsig and our store reader read back.

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/DSSAppenderDetail.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/Thrown.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

std::string text(ByteView bytes)
{
    return {bytes.begin(), bytes.end()};
}

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string upperHex(ByteView data)
{
    auto hex = toHex(data);
    std::ranges::transform(hex, hex.begin(), [](char c) { return std::toupper(c); });
    return hex;
}

// The name under which the store files the validation data of one signature: the SHA-1 of its CMS
// without the zero padding. Hashing the padded /Contents would give a different key.
std::string sha1Key(const Bytes& cms)
{
    return upperHex(*Platform::digest(Platform::DigestAlgorithm::sha1, cms));
}

// The CMS that the fixtures' signature dictionary holds, and the material that is appended.
struct Fixture {
    Bytes cms;
    std::string key;
    Bytes oldCertificate; // already in the stores of some fixtures
    std::vector<Bytes> certs;
    std::vector<Bytes> ocsps;
    std::vector<Bytes> crls;

    // Built once and then shared, so every test sees the same CMS and key. shapes() writes that
    // key into one of its stores, and a CMS made afresh for each test might no longer match it.
    static const Fixture& shared()
    {
        static const Fixture f = [] {
            const auto& pki = RevocationPKI::shared();
            const std::chrono::sys_seconds at = utc(2025, 6, 1, 12);
            Fixture out;
            // The signature is over a short text and not over the PDF that later holds it. The
            // tests on these files need a CMS to find and hash; SealedFiles covers a signature
            // that really verifies.
            out.cms = makeSignedData(detachedSignature(bytes("signed revision")));
            out.key = sha1Key(out.cms);
            // A certificate other than the two being added, so an old entry in /Certs can be told
            // from the new ones.
            out.oldCertificate = pki.plainLeaf.der;
            out.certs = {pki.leaf.der, pki.ca.der};
            out.ocsps = {makeOCSPResponse(
                {.signer = pki.ca,
                 .producedAt = at,
                 .responses = {
                     {.subject = pki.leaf.der, .issuer = pki.ca.der, .thisUpdate = at}}})};
            out.crls = {makeCRL({.issuer = pki.ca, .thisUpdate = at})};
            return out;
        }();
        return f;
    }
};

// A signature dictionary whose /Contents holds the CMS padded with zeros, as a sealer leaves it.
std::string signatureDictionary(const Bytes& cms)
{
    return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 "
           "0 0] /Contents <" +
           toHex(zeroPadded(cms, 4096)) + "> >>";
}

// Forty hex digits, the length of a SHA-1 key, standing for another signature's entry that an
// update must carry over.
constexpr std::string_view otherKey = "0123456789ABCDEF0123456789ABCDEF01234567";

// One signed document: catalog 1, pages 2, page 3, signature 4 in the field 5, and the extra
// objects of a shape (a store from 6 on, an old certificate stream 9).
struct Shape {
    // Also the key into the table of exact store texts in ExistingStoresAndSectionForms. A shape
    // renamed here but not there silently loses that check.
    const char* name;
    TestPDF::XRefForm form = TestPDF::XRefForm::table;
    // Raw text placed before the catalog's closing brackets. ExistingStoresAndSectionForms also
    // searches it for /DSS to work out whether the update needs an object number for a new store.
    std::string catalogEntries;
    // Needs the stream form of the cross-reference section, because a classic table cannot point
    // into an object stream. The same holds for packedObjects.
    bool packedCatalog = false;
    std::vector<std::pair<std::int64_t, std::string>> objects;
    std::vector<std::pair<std::int64_t, std::string>> packedObjects;
    bool oldCertificateStream = false;
    // What the update must show.
    bool writesCatalog = true;
    // The version the catalog shows after the update. It is 1.7 unless the input already states a
    // higher one.
    std::string version = "1.7";
    bool hasOtherEntry = false; // the store keeps the VRI entry of otherKey with its /TU
};

Bytes signedDocument(const Shape& shape, const Fixture& fixture)
{
    TestPDF pdf;
    // The /Lang string is there to be followed: after an update, expectSoundStore asks qpdf for
    // it, which shows whether a string survived a move between objects and any encryption.
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /Lang (de-CH) /AcroForm << "
                                "/Fields [5 0 R] /SigFlags 3 >>" +
                                shape.catalogEntries + " >>";
    if (shape.packedCatalog) {
        pdf.packedObject(1, catalog);
    } else {
        pdf.object(1, catalog);
    }
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>")
        .object(4, signatureDictionary(fixture.cms))
        .object(5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /P "
                   "3 0 R /V 4 0 R /F 132 >>");
    for (const auto& [number, body] : shape.objects)
        pdf.object(number, body);
    for (const auto& [number, body] : shape.packedObjects)
        pdf.packedObject(number, body);
    // Number 9 is fixed because the shapes refer to 9 0 R in their /Certs lists. A shape that uses
    // that reference has to set the flag.
    if (shape.oldCertificateStream) pdf.stream(9, "", fixture.oldCertificate);
    return pdf.trailer("/Root 1 0 R /ID [<00112233><44556677>]").xref(shape.form).build().bytes;
}

std::vector<Shape> shapes()
{
    // Taken from the shared fixture so that the shape whose /VRI already holds the key matches the
    // CMS that signedDocument embeds.
    const std::string key = Fixture::shared().key;
    const std::string otherEntry = "/" + std::string(otherKey) + " << /TU (D:20240101120000Z) >>";
    // Order matters: other tests take shapes().front() as the simplest document and shapes()[3] as
    // the one with an indirect store. New shapes belong at the end. The fourth shape is the one
    // whose catalog is not rewritten, since it refers to its store already and states 1.7; each
    // other one lacks the reference, a sufficient version or both.
    return {
        {.name = "no store, table, no version"},
        {.name = "no store, stream, version 1.4",
         .form = TestPDF::XRefForm::stream,
         .catalogEntries = " /Version /1.4"},
        {.name = "no store, catalog in an object stream at 2.0",
         .form = TestPDF::XRefForm::stream,
         .catalogEntries = " /Version /2.0",
         .packedCatalog = true,
         .version = "2.0"},
        {.name = "indirect store with indirect /Certs and /VRI, catalog at 1.7",
         .catalogEntries = " /DSS 6 0 R /Version /1.7",
         .objects = {{6, "<< /Type /DSS /Certs 7 0 R /OCSPs [] /VRI 8 0 R /Foo /Bar >>"},
                     {7, "[9 0 R]"},
                     {8, "<< " + otherEntry + " >>"}},
         .oldCertificateStream = true,
         .writesCatalog = false,
         .hasOtherEntry = true},
        {.name = "VRI already holding the key, catalog at 1.4",
         .catalogEntries = " /DSS 6 0 R /Version /1.4",
         .objects = {{6, "<< /Type /DSS /Certs [9 0 R] /VRI << /" + key +
                             " << /Cert [9 0 R] >> >> >>"}},
         .oldCertificateStream = true},
        {.name = "store in an object stream, catalog without version",
         .form = TestPDF::XRefForm::stream,
         .catalogEntries = " /DSS 6 0 R",
         .packedObjects = {{6, "<< /Type /DSS /Certs [9 0 R] /CRLs [] /VRI << " + otherEntry +
                                   " >> >>"}},
         .oldCertificateStream = true,
         .hasOtherEntry = true},
    };
}

// The object's dictionary in the file as our reader reads it.
PDFText dictionaryOf(const PDFReader& reader, std::int64_t number)
{
    return PDFReader::dictionaryBody(ByteText::bytesOf(reader.objectBody(number)), 0);
}

// What every output must show, whatever the encryption: the input as its prefix, qpdf's
// approval, the catalog's version, the store's lists (the old ones first) and a VRI entry under
// the CMS's key that our store reader finds, and, through qpdf, the new streams' DER and the
// strings of a VRI entry that moved between objects.
void expectSoundStore(const Bytes& input, const Bytes& output, const Shape& shape,
                      const std::vector<Bytes>& certs, const std::vector<Bytes>& ocsps,
                      const std::vector<Bytes>& crls)
{
    const auto& fixture = Fixture::shared();
    // A failed ASSERT leaves this helper and not the calling test, so a loop over shapes goes on
    // with its next document.
    ASSERT_GT(output.size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));

    // Numbers are read from the input and not assumed: qpdf renumbers objects when it writes the
    // encrypted variants, so the catalog need not be object 1 there.
    const auto before = PDFStructure::parseForIncrementalUpdate(std::make_shared<Bytes>(input));
    const auto next = before.nextObjectNumber;
    const auto reader = PDFReader::parse(output);
    const auto catalog = dictionaryOf(reader, before.rootObjectNumber);
    EXPECT_EQ(PDFReader::nameValue("/Version", catalog), shape.version);
    const auto update = text(ByteView(output).subspan(input.size()));
    // A line feed is put in front because the catalog may be the very first thing in the update.
    // Searching with that line feed also keeps object 1 from matching inside 11 0 obj.
    EXPECT_EQ(("\n" + update).find("\n" + std::to_string(before.rootObjectNumber) + " 0 obj\n") !=
                  std::string::npos,
              shape.writesCatalog);

    const auto dssNumber = PDFReader::topLevelObjectRef("/DSS", catalog);
    ASSERT_TRUE(dssNumber);
    // An existing store is replaced under its own number, so references to it stay valid; a new
    // one is reached through the catalog.
    if (before.existingDSS) {
        EXPECT_EQ(*dssNumber, before.existingDSS->objectNumber);
    }
    const auto store = dictionaryOf(reader, *dssNumber);
    std::vector<std::int64_t> expected;
    // The old list comes from the store as it was before the update, but is resolved in the
    // output. That also shows that an array held in its own object, like object 7 of the fourth
    // shape, can still be reached.
    const auto oldCerts =
        before.existingDSS
            ? DSSAppender::detail::resolveRefArray("/Certs", before.existingDSS->body, reader)
            : std::vector<std::int64_t>{};
    expected = oldCerts;
    // New certificates take consecutive numbers from the first free one, in the order given. With
    // one old reference 9 and the next number 10, two certificates give 9, 10, 11.
    for (std::size_t k = 0; k < certs.size(); ++k)
        expected.push_back(next + static_cast<std::int64_t>(k));
    EXPECT_EQ(PDFStructure::refs("/Certs", store), expected);
    EXPECT_EQ(PDFStructure::refs("/OCSPs", store).size(), ocsps.size());
    EXPECT_EQ(PDFStructure::refs("/CRLs", store).size(), crls.size());
    // refs() gives nothing both for an empty list and for a missing one, so the size checks above
    // cannot tell them apart. This one insists that the key itself is written.
    for (const char* listKey : {"/OCSPs", "/CRLs"})
        EXPECT_TRUE(PDFByteUtilities::indexAfterName(listKey, store)) << listKey;
    // The store is rebuilt from the entries the appender knows, so the /Foo of the fourth shape
    // does not come along.
    EXPECT_EQ(store.find("/Foo"), std::string::npos);

    const auto dss = OfflineValidation::DSSStore::parse(&reader);
    ASSERT_TRUE(dss.vriEntries.contains(fixture.key)) << store;
    // Asks with the CMS alone and leaves the other arguments empty, so the answer has to come from
    // the entry under its key.
    EXPECT_TRUE(dss.hasValidationMaterial(ByteView(fixture.cms), nullptr, {}, {}, {}));
    EXPECT_EQ(dss.ocsps.size(), ocsps.size());
    EXPECT_EQ(dss.crls.size(), crls.size());
    EXPECT_EQ(dss.vriEntries.contains(std::string(otherKey)), shape.hasOtherEntry);

    // The checks above need nothing but our own readers. Those below depend on qpdf and therefore
    // come last.
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const TemporaryDirectory directory;
    const auto path = directory.path() / "out.pdf";
    writeFile(path, output);
    const auto check = runCommand("qpdf --check " + quoted(path) + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The first new object is the first new certificate. qpdf decodes the stream, and decrypts it
    // in an encrypted file, so its output must be the DER itself. This needs at least one
    // certificate in certs.
    const auto firstCert = runCommand("qpdf --show-object=" + std::to_string(next) +
                                      " --filtered-stream-data " + quoted(path));
    EXPECT_EQ(firstCert.output, text(certs.front()));
    // Strings that moved into a new object (a catalog or store from an object stream, a VRI
    // dictionary copied into the store) read back as written.
    const auto objects = qpdfObjects(path);
    // qpdf's JSON names objects like obj:6 0 R and marks text strings with u:, which is why the
    // expected strings below carry that prefix.
    const auto object = [&](std::int64_t number) -> const nlohmann::json& {
        return objects.at("obj:" + std::to_string(number) + " 0 R").at("value");
    };
    EXPECT_EQ(object(before.rootObjectNumber).at("/Lang").get<std::string>(), "u:de-CH");
    if (shape.hasOtherEntry) {
        const auto& value = object(*dssNumber);
        EXPECT_EQ(value.at("/VRI").at("/" + std::string(otherKey)).at("/TU").get<std::string>(),
                  "u:D:20240101120000Z")
            << value.dump();
    }
}

} // namespace

TEST(DSSAppender, Messages)
{
    const auto& fixture = Fixture::shared();
    const auto unsigned_ = TestPDF()
                               .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                               .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                               .trailer("/Root 1 0 R")
                               .build()
                               .bytes;
    const Shape inlineStore{.name = "inline", .catalogEntries = " /DSS << /Certs [] >>"};
    // A /DSS reference to an object that is not there is as unusable as an inline store.
    const Shape danglingStore{.name = "dangling", .catalogEntries = " /DSS 40 0 R"};
    struct Row {
        const char* name;
        Bytes pdf;
        std::vector<Bytes> certs;
        std::string message;
    };
    // The first row shows the order of the checks: a missing certificate is reported before the
    // junk is even parsed. In the two number rows /Size is one above the highest number in use, so
    // the message names /Size minus 1, for example 2147483646 for 2147483647. Replacing the text
    // "/Size 6 " relies on the simplest shape having objects 1 to 5.
    const std::vector<Row> rows{
        {"no certificates, input not even a PDF", bytes("junk"), {}, "DSS: no certs supplied"},
        {"inline store", signedDocument(inlineStore, fixture), fixture.certs,
         "DSS: inline catalog /DSS merge is not supported"},
        {"dangling store", signedDocument(danglingStore, fixture), fixture.certs,
         "DSS: inline catalog /DSS merge is not supported"},
        {"no signature", unsigned_, fixture.certs,
         "DSS: could not locate the signature /Contents for the VRI key"},
        {"no numbers left for the new objects",
         TestPDF::replacingLast(signedDocument(shapes().front(), fixture), "/Size 6 ",
                                "/Size 9223372036854775807 "),
         fixture.certs,
         "object number 9223372036854775806 leaves no object number for new objects"},
        {"numbers past those other readers take",
         TestPDF::replacingLast(signedDocument(shapes().front(), fixture), "/Size 6 ",
                                "/Size 2147483647 "),
         fixture.certs, "object number 2147483646 leaves no object number for new objects"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pdf = std::make_shared<const Bytes>(row.pdf);
        EXPECT_EQ(thrownMessage([&] {
                      (void)DSSAppender::appendDSS(pdf, row.certs, fixture.ocsps, fixture.crls);
                  }),
                  row.message);
        // A refused update must leave the caller's bytes alone, not just throw.
        EXPECT_EQ(*pdf, row.pdf);
    }
}

TEST(DSSAppender, SignatureContentsScan)
{
    const auto& cms = Fixture::shared().cms;
    // A second valid CMS over other content, so the row with two signatures can tell which of them
    // was taken.
    const auto second = makeSignedData(detachedSignature(bytes("later revision")));
    const auto padded = [](const Bytes& der) { return toHex(zeroPadded(der, der.size() + 64)); };
    struct Row {
        const char* name;
        std::string file;
        std::optional<Bytes> expected;
    };
    // The scan works on raw text, so the rows surround a good CMS with later hits that look like
    // one. The last hit that decodes to a complete DER value wins, not simply the last hit. The
    // literal string row holds the octets 30 03 02 01 05, well-formed DER, and is still refused
    // because it does not stand in angle brackets.
    const std::vector<Row> rows{
        {"padded placeholder", "<< /Contents <" + padded(cms) + "> >>", cms},
        {"white space before the string", "/Contents\r\n\t <" + toHex(cms) + ">", cms},
        {"two signatures: the later one",
         "/Contents <" + padded(cms) + "> /Contents <" + padded(second) + ">", second},
        {"a later indirect /Contents is passed over",
         "/Contents <" + padded(cms) + "> /Contents 12 0 R", cms},
        {"a later annotation text string is passed over",
         "/Contents <" + padded(cms) + "> << /Subtype /Text /Contents <FEFF00410042> >>", cms},
        {"a later unclosed string is passed over", "/Contents <" + padded(cms) + ">/Contents <3082",
         cms},
        {"a longer name is no hit", "/ContentsX <" + toHex(cms) + ">", std::nullopt},
        {"a literal string is no hit", "/Contents (0\x03\x02\x01\x05)", std::nullopt},
        {"nothing after the bracket", "/Contents <", std::nullopt},
        {"no /Contents", "<< /Type /Sig >>", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DSSAppender::detail::signatureContentsCMS(bytes(row.file)), row.expected);
    }

    // Many unclosed hits before one far ">" would each decode up to it; past the budget of twice
    // the file and 1 MiB the scan gives up, even though an honest CMS stands first.
    std::string hostile = "/Contents <" + toHex(cms) + ">";
    // Each repeat is 13 characters long, which gives over 150,000 hits. Decoding each one up to
    // the single closing bracket would read some 150 billion characters, against a budget of about
    // 5 million for this file.
    while (hostile.size() < 2'000'000)
        hostile += "/Contents <00";
    hostile += ">";
    EXPECT_EQ(DSSAppender::detail::signatureContentsCMS(bytes(hostile)), std::nullopt);
}

TEST(DSSAppender, DerTrimmedAndRefs)
{
    struct Row {
        const char* name;
        std::string hex;
        std::optional<std::string> expected;
    };
    // In the indefinite row the value ends with the first 00 00 after the integer, so seven octets
    // stay and one zero is cut. 30 05 02 announces five octets and has one, so the result is empty
    // and not a shortened value.
    const std::vector<Row> rows{
        {"padding falls away", "3003020105 0000", "3003020105"},
        {"exact", "3003020105", "3003020105"},
        {"indefinite length", "3080020105 0000 00", "30800201050000"},
        {"longer than the bytes", "300502", std::nullopt},
        {"a text string", "FEFF0041", std::nullopt},
        {"one byte", "30", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto trimmed = DSSAppender::detail::derTrimmed(fromHex(row.hex));
        // Compared as hex so that a failure prints readable octets, with an empty optional kept
        // apart from an empty string.
        EXPECT_EQ(trimmed ? std::optional(toHex(*trimmed)) : std::nullopt, row.expected);
    }
    // An empty list gives empty text, which is what lets the store write [] for a missing kind of
    // material.
    EXPECT_EQ(DSSAppender::detail::refs({}), "");
    EXPECT_EQ(DSSAppender::detail::refs({7, 12, 13}), "7 0 R 12 0 R 13 0 R");
}

TEST(DSSAppender, VersionAtLeast17)
{
    struct Row {
        std::string catalog;
        std::string expected;
    };
    // A missing version is inserted before the closing brackets with a blank of its own, hence the
    // double blank in the expected text. Names that are not a plain number, such as /abc and
    // /1.8x, are replaced by 1.7. A value that is no name, (1.4), stays and gets no second
    // /Version beside it, and /Versions must not be taken for the key.
    const std::vector<Row> rows{
        {"<< /Type /Catalog >>", "<< /Type /Catalog  /Version /1.7 >>"},
        {"<< /Version /1.4 /Type /Catalog >>", "<< /Version /1.7 /Type /Catalog >>"},
        {"<< /Version/1.6>>", "<< /Version/1.7>>"},
        {"<< /Version /1.7 >>", "<< /Version /1.7 >>"},
        {"<< /Version /2.0 >>", "<< /Version /2.0 >>"},
        {"<< /Version /abc >>", "<< /Version /1.7 >>"},
        {"<< /Version /1.8x >>", "<< /Version /1.7 >>"},
        {"<< /Version (1.4) >>", "<< /Version (1.4) >>"},
        {"<< /Versions /1.0 >>", "<< /Versions /1.0  /Version /1.7 >>"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DSSAppender::ensuringVersionAtLeast17(row.catalog), row.expected) << row.catalog;
}

// Unreadable parts of an existing store are no failure: the lists are empty and the VRI fresh.
TEST(DSSAppender, UnreadableStoreParts)
{
    // Object 6 is an array with a stray name in the middle, and object 7 a /VRI dictionary that
    // already has an entry K. Number 40, used below, does not exist in this file.
    const auto file = TestPDF()
                          .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                          .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                          .object(6, "[9 0 R 10 0 R /Junk 11 0 R]")
                          .object(7, "<< /K << /TU (x) >> >>")
                          .trailer("/Root 1 0 R")
                          .build()
                          .bytes;
    const auto reader = PDFReader::parse(file);
    using DSSAppender::detail::mergeVRI;
    using DSSAppender::detail::resolveRefArray;
    // References up to the stray name are kept and 11, which stands behind it, is not. A direct
    // array is read without the file, and a dangling reference or a missing key gives an empty
    // list.
    EXPECT_EQ(resolveRefArray("/Certs", "<< /Certs 6 0 R >>", reader),
              (std::vector<std::int64_t>{9, 10}));
    EXPECT_EQ(resolveRefArray("/Certs", "<< /Certs [3 0 R] >>", reader),
              (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(resolveRefArray("/Certs", "<< /Certs 40 0 R >>", reader).empty());
    EXPECT_TRUE(resolveRefArray("/Certs", "<< /OCSPs [3 0 R] >>", reader).empty());

    // Merges one new entry under K into a store body, so each line below differs just in the old
    // /VRI.
    const auto merged = [&](std::string body) {
        return mergeVRI({6, std::move(body), false}, reader, "K", "/K << /Cert [] >>");
    };
    // A dangling, cut-off or absent /VRI leads to a fresh dictionary with the new entry. Readable
    // ones are kept: /A stays in front of the new entry, and where K is already there its old
    // content wins and the new entry is dropped.
    EXPECT_EQ(merged("<< /VRI 40 0 R >>"), "<< /K << /Cert [] >> >>");
    EXPECT_EQ(merged("<< /VRI << /A << >> >> >>"), "<< /A << >>  /K << /Cert [] >> >>");
    EXPECT_EQ(merged("<< /VRI 7 0 R >>"), "<< /K << /TU (x) >> >>");
    EXPECT_EQ(merged("<< /VRI <<"), "<< /K << /Cert [] >> >>");
    EXPECT_EQ(merged("<< /Certs [] >>"), "<< /K << /Cert [] >> >>");
}

// The whole update of the simplest shape, text by text.
TEST(DSSAppender, ExactTexts)
{
    const auto& fixture = Fixture::shared();
    // The document uses objects 1 to 5, so the update hands out 6 and 7 to the certificates, 8 to
    // the OCSP response, 9 to the CRL and 10 to the store.
    const auto input = signedDocument(shapes().front(), fixture);
    const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(input), fixture.certs,
                                               fixture.ocsps, fixture.crls);
    const auto update = text(ByteView(output).subspan(input.size()));
    const auto& k = fixture.key;
    // The catalog comes first, under its old number. The double blanks are where the /DSS
    // reference and then the version were inserted before the closing brackets; changing that
    // spacing changes every later offset.
    std::string expected =
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (de-CH) /AcroForm << /Fields [5 0 R] "
        "/SigFlags 3 >> "
        " /DSS 10 0 R  /Version /1.7 >>\nendobj\n";
    // The length counts just the DER. The line feed before endstream is not part of it.
    const auto streamText = [](std::int64_t number, const Bytes& der) {
        return std::to_string(number) + " 0 obj\n<<  /Length " + std::to_string(der.size()) +
               " >>\nstream\n" + text(der) + "\nendstream\nendobj\n";
    };
    expected += streamText(6, fixture.certs[0]) + streamText(7, fixture.certs[1]) +
                streamText(8, fixture.ocsps[0]) + streamText(9, fixture.crls[0]);
    expected += "10 0 obj\n<< /Type /DSS /Certs [6 0 R 7 0 R] /OCSPs [8 0 R] /CRLs [9 0 R] /VRI "
                "<< /" +
                k + " << /Cert [6 0 R 7 0 R] /OCSP [8 0 R] /CRL [9 0 R] >> >> >>\nendobj\n";
    // Has to hold before going on, because the offsets and the trailer below are computed from
    // positions in this text.
    ASSERT_EQ(update.substr(0, expected.size()), expected);
    const auto at = [&](std::int64_t n) {
        // A table entry is exactly 20 octets: ten digits, a blank, five digits, a blank, the
        // letter n, a blank and a line feed. The extra place is for the terminating zero that
        // snprintf writes.
        char entry[21];
        // Offsets count from the start of the file and not of the update, so the length of the
        // input is added to the position found.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n",
                      input.size() + update.find(std::to_string(n) + " 0 obj\n"));
        return std::string(entry);
    };
    const auto xrefAt = input.size() + expected.size();
    // The table lists just what the update wrote, in two runs: one object from 1 and five from 6.
    // /Size 11 is one above the highest number, and /Prev leads back to the input's own section,
    // through which the untouched objects are still found.
    EXPECT_EQ(update.substr(expected.size()),
              "xref\n1 1\n" + at(1) + "6 5\n" + at(6) + at(7) + at(8) + at(9) + at(10) +
                  "trailer\n<< /Size 11 /Root 1 0 R /ID [<00112233><44556677>] /Prev " +
                  std::to_string(
                      PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(input))
                          .previousStartxref) +
                  " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n");

    // A source without a final line feed gets one first; empty lists keep their keys.
    auto unterminated = input;
    unterminated.pop_back();
    // With no OCSP responses and no CRLs the store is still written, and empty lists appear in it
    // and in the signature's entry.
    const auto certsOnly =
        DSSAppender::appendDSS(std::make_shared<const Bytes>(unterminated), fixture.certs, {}, {});
    EXPECT_EQ(text(ByteView(certsOnly).subspan(unterminated.size(), 9)), "\n1 0 obj\n");
    EXPECT_NE(text(certsOnly).find("/Type /DSS /Certs [6 0 R 7 0 R] /OCSPs [] /CRLs [] /VRI << /" +
                                   k + " << /Cert [6 0 R 7 0 R] /OCSP [] /CRL [] >> >> >>"),
              std::string::npos);

    // The key is what openssl makes of the unpadded CMS.
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const TemporaryDirectory directory;
    writeFile(directory.path() / "cms.der", fixture.cms);
    // The -r form prints the digest first, so its first 40 characters are the whole SHA-1. They go
    // through fromHex and upperHex because openssl writes lower-case digits.
    const auto digest = runCommand("openssl dgst -sha1 -r " + quoted(directory.path() / "cms.der"));
    EXPECT_EQ(upperHex(fromHex(digest.output.substr(0, 40))), k);
}

TEST(DSSAppender, ExistingStoresAndSectionForms)
{
    const auto& fixture = Fixture::shared();
    const auto& k = fixture.key;
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const auto input = signedDocument(shape, fixture);
        const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(input),
                                                   fixture.certs, fixture.ocsps, fixture.crls);
        expectSoundStore(input, output, shape, fixture.certs, fixture.ocsps, fixture.crls);
        const auto update = text(ByteView(output).subspan(input.size()));
        const auto n = PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(input))
                           .nextObjectNumber;
        // The first free number of the input is the base. Offsets 0 and 1 are the certificates, 2
        // the OCSP response and 3 the CRL, following the single order in which the appender
        // numbers its objects.
        const auto ref = [&](std::int64_t offset) { return std::to_string(n + offset) + " 0 R"; };
        const auto newEntry = "/" + k + " << /Cert [" + ref(0) + " " + ref(1) + "] /OCSP [" +
                              ref(2) + "] /CRL [" + ref(3) + "] >>";
        const auto newLists = ref(0) + " " + ref(1) + "] /OCSPs [" + ref(2) + "] /CRLs [" + ref(3);
        // The first unused number after the update's objects: the section's /Size, or the
        // cross-reference stream's own number.
        const auto firstUnused = n + 4 + (shape.catalogEntries.find("/DSS") == std::string::npos);
        // With the next number at 6 and no store yet, the new objects end at 10 and the first
        // unused number is 11. A table then states /Size 11, while a cross-reference stream takes
        // 11 for itself and has to state 12.
        if (shape.form == TestPDF::XRefForm::stream) {
            EXPECT_NE(update.find("\n" + std::to_string(firstUnused) +
                                  " 0 obj\n<< /Type /XRef /Size " +
                                  std::to_string(firstUnused + 1) + " "),
                      std::string::npos);
        } else {
            EXPECT_NE(update.find("trailer\n<< /Size " + std::to_string(firstUnused) + " "),
                      std::string::npos);
        }
        const std::string otherEntry =
            "/" + std::string(otherKey) + " << /TU (D:20240101120000Z) >>";
        // Whole store objects, keyed by shape name; shapes that start without a store have no row.
        // Where the key was already present, the new references join the lists but the old entry
        // with 9 0 R stays as it was. In the other two, the entry of otherKey comes before the new
        // one.
        const std::map<std::string, std::string> stores{
            {"indirect store with indirect /Certs and /VRI, catalog at 1.7",
             "6 0 obj\n<< /Type /DSS /Certs [9 0 R " + newLists + "] /VRI << " + otherEntry + "  " +
                 newEntry + " >> >>\nendobj\n"},
            {"VRI already holding the key, catalog at 1.4",
             "6 0 obj\n<< /Type /DSS /Certs [9 0 R " + newLists + "] /VRI << /" + k +
                 " << /Cert [9 0 R] >> >> >>\nendobj\n"},
            {"store in an object stream, catalog without version",
             "6 0 obj\n<< /Type /DSS /Certs [9 0 R " + newLists + "] /VRI << " + otherEntry + "  " +
                 newEntry + " >> >>\nendobj\n"},
        };
        // A shape without a row is passed over on purpose, since ExactTexts compares the text of a
        // newly made store.
        if (const auto store = stores.find(shape.name); store != stores.end()) {
            EXPECT_NE(update.find(store->second), std::string::npos) << update;
        }
    }
}

TEST(DSSAppender, EncryptedSources)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const auto& fixture = Fixture::shared();
    // Both variants have an empty user password, so the files open without one being supplied.
    const std::vector<std::pair<std::string, std::string>> encryptions{
        {"AES-256", "--encrypt '' owner 256 --"},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
    };
    const TemporaryDirectory directory;
    // The shape's document as qpdf encrypts it; empty when qpdf fails.
    const auto encrypt = [&](const Shape& shape, const std::string& options) {
        const auto plain = directory.path() / "plain.pdf";
        const auto encrypted = directory.path() / "encrypted.pdf";
        writeFile(plain, signedDocument(shape, fixture));
        const auto run =
            runCommand("qpdf " + options + " " + quoted(plain) + " " + quoted(encrypted));
        // qpdf also exits with a code other than zero when it merely warns, so a fixture it finds
        // fault with gives empty bytes and stops the test at the ASSERT that follows each call.
        return run.exitCode == 0 ? readFile(encrypted) : Bytes{};
    };
    for (const auto& shape : shapes())
        for (const auto& [encryption, options] : encryptions) {
            SCOPED_TRACE(std::string(shape.name) + ", " + encryption);
            const auto input = encrypt(shape, options);
            ASSERT_FALSE(input.empty());
            const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(input),
                                                       fixture.certs, fixture.ocsps, fixture.crls);
            // The same checks as for plain files. They compare decrypted content through qpdf, so
            // new streams and moved strings must have been encrypted under the numbers of the
            // objects they ended up in.
            expectSoundStore(input, output, shape, fixture.certs, fixture.ocsps, fixture.crls);
        }

    // A stream crypt filter of Identity: the streams are written in clear, the strings are not.
    // qpdf's AES-128 file with its filter swapped, at the same length (the file key does not
    // depend on it).
    for (const auto& shape : {shapes()[0], shapes()[3]}) {
        // Uses a document without a store and one whose store holds the /TU string, so that
        // strings are checked both in the catalog and in a copied /VRI entry.
        SCOPED_TRACE(std::string(shape.name) + ", AES-128 with clear streams");
        const auto aes = encrypt(shape, "--encrypt '' owner 128 --use-aes=y --");
        ASSERT_FALSE(aes.empty());
        // The filter name grows by three characters, from 12 to 15, and the second replacement
        // shrinks its text from 14 to 11. The file keeps its length and the offsets in the
        // cross-reference section stay right.
        const auto input =
            TestPDF::replacingLast(TestPDF::replacingLast(aes, "/StmF /StdCF", "/StmF /Identity"),
                                   " /Length 16 >>", "         >>");
        ASSERT_EQ(input.size(), aes.size());
        // Makes sure that the swap was understood. If the reader still took the streams for
        // encrypted, the search for clear DER below would be testing another case.
        ASSERT_TRUE(PDFReader::parse(input).crypt->streamsAreClear);
        const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(input),
                                                   fixture.certs, fixture.ocsps, fixture.crls);
        expectSoundStore(input, output, shape, fixture.certs, fixture.ocsps, fixture.crls);
        // The DER has to stand in the update octet for octet, because under the Identity filter a
        // reader takes the stream as it is; encrypting it would make it unreadable.
        for (const auto& der : {fixture.certs[0], fixture.certs[1], fixture.ocsps[0]})
            EXPECT_NE(text(ByteView(output).subspan(input.size())).find(text(der)),
                      std::string::npos);
    }

    // qpdf keeps an encrypted catalog out of object streams; an update moves it into one, where
    // its strings are stored in clear inside the encrypted stream.
    for (const auto& [encryption, options] : encryptions) {
        SCOPED_TRACE("catalog moved into an object stream, " + encryption);
        const auto shape = shapes().front();
        const auto base = std::make_shared<const Bytes>(encrypt(shape, options));
        ASSERT_FALSE(base->empty());
        const auto reader = PDFReader::parse(base);
        auto update = TestPDF::appendingTo(base);
        const auto root = update.base()->rootObjectNumber;
        // The strings are decrypted with the catalog's own number and generation before packing.
        // Strings inside an object stream are not encrypted one by one, so the old ciphertext
        // would be read as the plain value of /Lang.
        const auto catalog = reader.crypt->decryptingStrings(reader.objectBody(root), root, 0);
        const auto input =
            update.packedObject(root, catalog).xref(TestPDF::XRefForm::stream).build().bytes;
        // Confirms that the input really has its catalog in an object stream; otherwise the run
        // would repeat the case from the first loop.
        ASSERT_TRUE(PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(input))
                        .rootIsCompressed);
        const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(input),
                                                   fixture.certs, fixture.ocsps, fixture.crls);
        expectSoundStore(input, output, shape, fixture.certs, fixture.ocsps, fixture.crls);
    }
}

// A real seal with the store appended after it: the signature still verifies and now covers a
// part of the file only.
TEST(DSSAppender, SealedFiles)
{
    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    const auto& fixture = Fixture::shared();
    for (const auto form : {TestPDF::XRefForm::table, TestPDF::XRefForm::stream}) {
        SCOPED_TRACE(form == TestPDF::XRefForm::table ? "table" : "stream");
        const auto source = std::make_shared<const Bytes>(
            TestPDF()
                .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
                .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
                .xref(form)
                .build()
                .bytes);
        const auto sealed =
            PAdESSealer(8192, SealKind::signature)
                .signWithMaterial(source, std::make_shared<OpenSSLCMSSource>(), std::nullopt,
                                  std::nullopt, false, std::nullopt, false);
        const auto output = DSSAppender::appendDSS(std::make_shared<const Bytes>(sealed.data),
                                                   fixture.certs, fixture.ocsps, fixture.crls);
        const auto reader = PDFReader::parse(output);
        const auto dss = OfflineValidation::DSSStore::parse(&reader);
        // The appender has to recover the key from the padded /Contents in the file, while this
        // side hashes the CMS that the sealer handed back. Agreement shows that the padding was
        // cut at the right place.
        EXPECT_TRUE(dss.vriEntries.contains(sha1Key(sealed.signature.cms)));
        const auto inspected = SignatureInspector::inspect(ByteView(output));
        ASSERT_EQ(inspected.size(), 1U);
        // Appending must leave the signed byte ranges untouched. One changed octet in them would
        // break the digest and with it this result.
        EXPECT_EQ(inspected.front().integrity(), SignatureInspector::Integrity::valid);
        EXPECT_TRUE(inspected.front().hasDSS());

        if (!haveProgram("qpdf") || !haveProgram("pdfsig"))
            ZE_REFERENCE_MISSING("qpdf or pdfsig not installed");
        const TemporaryDirectory directory;
        const auto path = directory.path() / "lt.pdf";
        writeFile(path, output);
        const auto check = runCommand("qpdf --check " + quoted(path) + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // Certificate checks and online OCSP are switched off, so the verdict rests on the
        // signature over the bytes and not on whether the test's certificates are trusted or a
        // network is there.
        const auto verdict = runCommand("pdfsig -nocert -no-ocsp " + quoted(path) + " 2>&1");
        EXPECT_NE(verdict.output.find("Signature Validation: Signature is Valid."),
                  std::string::npos)
            << verdict.output;
        // Expected and not a failure: the store lies behind the signed ranges, and pdfsig reports
        // that the signature no longer covers the whole file.
        EXPECT_NE(verdict.output.find("Not total document signed"), std::string::npos)
            << verdict.output;
    }
}

// The form the signing service uses: the update appendDSS writes, appended to the file itself.
// With room behind the file it is not moved, and a seal whose source brings material leaves
// that room; a failure leaves the file as it was.
TEST(DSSAppender, InPlace)
{
    const auto& fixture = Fixture::shared();
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const auto input = signedDocument(shape, fixture);
        const auto expected = DSSAppender::appendDSS(std::make_shared<const Bytes>(input),
                                                     fixture.certs, fixture.ocsps, fixture.crls);
        const auto file = std::make_shared<Bytes>(input);
        // The room is set to the exact final size, so appending within it must not reallocate. An
        // implementation that needed more, even for a moment, would move the buffer and fail the
        // pointer check.
        file->reserve(expected.size());
        const auto* const at = file->data();
        DSSAppender::detail::appendInPlace(file, fixture.certs, fixture.ocsps, fixture.crls);
        EXPECT_EQ(*file, expected);
        // Equal bytes alone would also pass if a new buffer had been built and swapped in; the
        // unchanged address shows that the text was added to the old one.
        EXPECT_EQ(file->data(), at);
    }

    struct Failure {
        const char* name;
        Bytes pdf;
        std::vector<Bytes> certs;
    };
    const std::vector<Failure> failures{
        {"no certificates", signedDocument(shapes().front(), fixture), {}},
        {"no signature",
         TestPDF()
             .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
             .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
             .trailer("/Root 1 0 R")
             .build()
             .bytes,
         fixture.certs},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        const auto file = std::make_shared<Bytes>(row.pdf);
        // Both forms are run on the same input and compared with each other, so their messages
        // cannot drift apart. The exact wording is checked in the Messages test.
        EXPECT_EQ(thrownMessage([&] {
                      DSSAppender::detail::appendInPlace(file, row.certs, fixture.ocsps,
                                                         fixture.crls);
                  }),
                  thrownMessage([&] {
                      (void)DSSAppender::appendDSS(std::make_shared<const Bytes>(row.pdf),
                                                   row.certs, fixture.ocsps, fixture.crls);
                  }));
        // Nothing may have been appended before the failure. A half-written update would leave a
        // file that no longer ends in its own cross-reference section.
        EXPECT_EQ(*file, row.pdf);
    }

    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    const RevocationMaterial material{fixture.certs, fixture.ocsps, fixture.crls};
    // A source that brings revocation material along with its CMS. From it the sealer can tell
    // that a store will follow, which is the case where it leaves room behind the file.
    const auto source = std::make_shared<FakeRevocationSource>(
        [](ByteView content) {
            return makeOpenSSLSignedData(cmsTestIdentities().rsa, content, utc(2024, 3, 1, 12),
                                         false);
        },
        material);
    auto sealed = PAdESSealer(8192, SealKind::signature)
                      .signWithMaterial(
                          std::make_shared<const Bytes>(signedDocument(shapes().front(), fixture)),
                          source, std::nullopt, std::nullopt, false, std::nullopt, false);
    // The room is tied to this material, so the test stops here if it did not arrive with the
    // result.
    ASSERT_EQ(sealed.signature.revocationMaterial, material);
    // Has to be computed before the next step, which moves the sealed bytes out.
    const auto expected = DSSAppender::appendDSS(std::make_shared<const Bytes>(sealed.data),
                                                 fixture.certs, fixture.ocsps, fixture.crls);
    // Moved and not copied: a moved vector keeps its buffer and spare capacity, whereas a copy
    // need not take over the spare room and the check of the address would then say nothing about
    // the sealer. No reserve call is made here for the same reason.
    const auto file = std::make_shared<Bytes>(std::move(sealed.data));
    const auto* const at = file->data();
    DSSAppender::detail::appendInPlace(file, fixture.certs, fixture.ocsps, fixture.crls);
    EXPECT_EQ(*file, expected);
    EXPECT_EQ(file->data(), at);
}
