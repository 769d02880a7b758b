// The document security store: small PDFs built with TestPDF (and encrypted by qpdf), the
// signed samples of the shared corpus, and the validation-material test.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/Zlib.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignedCMS.hpp"

namespace {

using namespace ZodivevErov;
using namespace TestSupport;

// A chain as the evaluation holds it: views of certificates owned elsewhere.
std::vector<const CMS::LightCertificate*> pointers(const std::vector<CMS::LightCertificate>& chain)
{
    // The views point into the vector passed in, so they hold only while it lives and is not
    // resized. An empty chain gives an empty result.
    std::vector<const CMS::LightCertificate*> views;
    for (const auto& certificate : chain)
        views.push_back(&certificate);
    return views;
}
using OfflineValidation::DSSStore;
using OfflineValidation::ParsedCRL;
using OfflineValidation::ParsedOCSP;
using std::chrono::hours;

// Noon is the centre of the material's times: the responder certificate is valid for a day on
// either side, and the response and the list are both issued at this moment.
constexpr std::chrono::sys_seconds producedAt{
    std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + hours{12}};

// The material the stores below carry: two certificates, an OCSP response that embeds its
// delegated responder and the CA again, and a CRL.
struct Material {
    // Kept beside the response because the tests need its fingerprint to recognise it among the
    // certificates read from the store.
    TestCertificate responder;
    Bytes ocsp;
    Bytes crl;

    // A local static, built on first use and then shared, so the bytes a test puts in a PDF and
    // the fingerprints it expects come from the same issue.
    static const Material& shared()
    {
        static const Material m = [] {
            const auto& pki = RevocationPKI::shared();
            Material out;
            // The extended key usage 1.3.6.1.5.5.7.3.9 is OCSP signing, which marks a certificate
            // as a delegated responder of the CA.
            out.responder = RevocationPKI::responder(
                pki.ca, {"1.3.6.1.5.5.7.3.9"}, producedAt - hours{24}, producedAt + hours{24});
            // The embedded order, responder before CA, shows up in the expected results: a store
            // holding only this response yields its certificates in that order.
            out.ocsp = makeOCSPResponse({.signer = out.responder,
                                         .producedAt = producedAt,
                                         .responses = {{.subject = pki.leaf.der,
                                                        .issuer = pki.ca.der,
                                                        .thisUpdate = producedAt}},
                                         .certificates = {out.responder.der, pki.ca.der}});
            out.crl = makeCRL({.issuer = pki.ca, .thisUpdate = producedAt});
            return out;
        }();
        return m;
    }
};

// Gives the fingerprint in the same hexadecimal form as the sha256Hex member of a read
// certificate, so the two can be compared as text. The digest is dereferenced unchecked because
// SHA-256 is taken to be available.
std::string sha256Hex(const Bytes& der)
{
    return toHex(*SignedCMS::digest(der, SignedCMS::oidSHA256()));
}

PDFReader read(const Bytes& file)
{
    return PDFReader::parse(file);
}

// A catalog (object 1) with `catalogEntries`, an empty page tree (object 2), the store's
// streams: 10 leaf, 11 CA, 12 garbage, 20 OCSP response, 30 CRL.
TestPDF withMaterial(const std::string& catalogEntries)
{
    // The streams are always present whether or not the catalog names them, so what a store
    // contains depends only on its references. Object numbers 3 to 5 and 13 are left for the cases
    // to add.
    const auto& pki = RevocationPKI::shared();
    const auto& m = Material::shared();
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .stream(10, "", pki.leaf.der)
        .stream(11, "", pki.ca.der)
        .stream(12, "", TestPDF::bytesOf("not DER"))
        .stream(20, "", m.ocsp)
        .stream(30, "", m.crl)
        .trailer("/Root 1 0 R");
    // Returned by value, so each case can chain further objects or another trailer onto its own
    // copy.
    return pdf;
}

// Repeats one reference, each with a trailing space, so the text for the next can be appended
// directly: refs(12, 2) gives "12 0 R 12 0 R ".
std::string refs(std::int64_t number, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += std::to_string(number) + " 0 R ";
    return out;
}

// The defaults make {} mean an empty store, which is what the rows with nothing to read expect.
struct Expected {
    std::vector<std::string> certificates; // sha256Hex in order
    std::size_t ocsps = 0;
    std::size_t crls = 0;
};

// Certificates are compared by fingerprint and in order, responses and lists only by number. The
// checks do not stop at the first failure, so a wrong store reports all three.
void expectStore(const DSSStore& store, const Expected& expected)
{
    std::vector<std::string> certificates;
    for (const auto& c : store.certificates)
        certificates.push_back(c.sha256Hex);
    EXPECT_EQ(certificates, expected.certificates);
    EXPECT_EQ(store.ocsps.size(), expected.ocsps);
    EXPECT_EQ(store.crls.size(), expected.crls);
}

// Certificates come first from /Certs and then from inside the responses, each kept once at its
// first place. With leaf and CA in /Certs, the response adds only its responder: leaf, CA,
// responder. Responses themselves are not merged, so naming object 20 twice counts two.
TEST(DSSStore, ReadsTheStoreOfTheCatalog)
{
    const auto& pki = RevocationPKI::shared();
    const auto leaf = sha256Hex(pki.leaf.der);
    const auto ca = sha256Hex(pki.ca.der);
    const auto responder = sha256Hex(Material::shared().responder.der);
    const std::string full = "/Certs [10 0 R 11 0 R] /OCSPs [20 0 R] /CRLs [30 0 R]";
    struct Case {
        const char* name;
        TestPDF pdf;
        Expected expected;
    };
    // Skipped references still use up the limits. With 255 references to the garbage stream first,
    // the certificate is the 256th and is read; with 256 it is the 257th and is not. OCSP
    // references have the same limit, CRL references half of it, 128. A readable object of the
    // wrong kind is skipped like garbage: the response in /Certs and the certificate in /OCSPs
    // both yield nothing.
    const Case cases[] = {
        {"no store", withMaterial(""), {}},
        {"inline store", withMaterial("/DSS << " + full + " >>"), {{leaf, ca, responder}, 1, 1}},
        {"store by reference, arrays by reference",
         withMaterial("/DSS 3 0 R")
             .object(3, "<< /Certs 4 0 R /OCSPs 5 0 R /CRLs [30 0 R] >>")
             .object(4, "[10 0 R 11 0 R]")
             .object(5, "[20 0 R]"),
         {{leaf, ca, responder}, 1, 1}},
        {"array reference that does not resolve reads no array",
         withMaterial("/DSS << /Certs 40 0 R /OCSPs [20 0 R] >>"),
         {{responder, ca}, 1, 0}},
        {"store reference that does not resolve, inline dictionary after it",
         withMaterial("/DSS 40 0 R /Other << /Certs [10 0 R] >>"),
         {{leaf}, 0, 0}},
        {"a certificate twice and inside the response",
         withMaterial("/DSS << /Certs [11 0 R 10 0 R 11 0 R] /OCSPs [20 0 R 20 0 R] >>"),
         {{ca, leaf, responder}, 2, 0}},
        {"unreadable objects are skipped",
         withMaterial("/DSS << /Certs [12 0 R 20 0 R 41 0 R 10 0 R] /OCSPs [12 0 R 10 0 R] /CRLs "
                      "[12 0 R 30 0 R 41 0 R] >>"),
         {{leaf}, 0, 1}},
        {"Flate-encoded certificate",
         withMaterial("/DSS << /Certs [13 0 R] >>")
             .stream(13, "/Filter /FlateDecode", zlibCompress(pki.ca.der)),
         {{ca}, 0, 0}},
        {"255 certificate references before the certificate",
         withMaterial("/DSS << /Certs [" + refs(12, 255) + "10 0 R] >>"),
         {{leaf}, 0, 0}},
        {"256 certificate references before the certificate",
         withMaterial("/DSS << /Certs [" + refs(12, 256) + "10 0 R] >>"),
         {}},
        {"255 OCSP references before the response",
         withMaterial("/DSS << /OCSPs [" + refs(12, 255) + "20 0 R] >>"),
         {{responder, ca}, 1, 0}},
        {"256 OCSP references before the response",
         withMaterial("/DSS << /OCSPs [" + refs(12, 256) + "20 0 R] >>"),
         {}},
        {"127 CRL references before the list",
         withMaterial("/DSS << /CRLs [" + refs(12, 127) + "30 0 R] >>"),
         {{}, 0, 1}},
        {"128 CRL references before the list",
         withMaterial("/DSS << /CRLs [" + refs(12, 128) + "30 0 R] >>"),
         {}},
        {"catalog that does not resolve",
         withMaterial("/DSS << " + full + " >>").trailer("/Root 50 0 R"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = read(c.pdf.build().bytes);
        expectStore(DSSStore::parse(&reader), c.expected);
    }
    // No reader at all is allowed and gives the same empty store as a catalog without /DSS.
    expectStore(DSSStore::parse(nullptr), {});
}

// The cross-reference stream puts object 10 in the object stream, while the body also holds a
// certificate stream numbered 10: the store follows the cross-reference data.
TEST(DSSStore, SkipsAStreamInsideAnObjectStream)
{
    const auto& pki = RevocationPKI::shared();
    // Built from iterators because DER holds zero bytes, at which a C string would end.
    const std::string leaf(pki.leaf.der.begin(), pki.leaf.der.end());
    TestPDF pdf;
    // Objects inside object streams can be located only through a cross-reference stream, so the
    // classic table would not do. A stream cannot itself be packed, which is why the packed object
    // 10 is a bare dictionary.
    pdf.xref(TestPDF::XRefForm::stream)
        .object(1, "<< /Type /Catalog /Pages 2 0 R /DSS 3 0 R >>")
        .packedObject(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .packedObject(3, "<< /Certs [10 0 R 11 0 R] >>")
        .packedObject(10, "<< /Length 0 >>")
        .stream(11, "", pki.ca.der)
        .beforeSection("10 0 obj\n<< /Length " + std::to_string(leaf.size()) + " >>\nstream\n" +
                       leaf + "\nendstream\nendobj\n")
        .trailer("/Root 1 0 R");
    const auto file = pdf.build();
    // Checks the setup: unless object 10 really is packed, the file would not show the conflict
    // this test is about.
    ASSERT_TRUE(file.packed.contains(10));
    const std::string text(file.bytes.begin(), file.bytes.end());
    const auto offset = static_cast<std::int64_t>(text.find("10 0 obj"));
    // Reads the loose object 10 straight from its offset and finds the leaf certificate intact.
    // Its absence from the store below is then due to the cross-reference data and not to a stream
    // that could not be read.
    const auto dict = PDFReader::dictBodyAtOffset(10, offset, file.bytes);
    const auto payload = PDFReader::streamData(10, offset, dict, file.bytes);
    ASSERT_EQ(Bytes(payload.begin(), payload.end()), pki.leaf.der);

    const auto reader = read(file.bytes);
    // Only object 11 remains; the reference to 10 is passed over without stopping the array.
    expectStore(DSSStore::parse(&reader), {{sha256Hex(pki.ca.der)}, 0, 0});
}

TEST(DSSStore, ReadsEncryptedStreams)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const auto& pki = RevocationPKI::shared();
    const auto plain = withMaterial("/DSS 3 0 R")
                           .object(3, "<< /Certs [10 0 R] /OCSPs [20 0 R] /CRLs [30 0 R] >>")
                           .build()
                           .bytes;
    // Here /Certs names only the leaf, so the CA is first met inside the response and comes last,
    // after the responder.
    const Expected expected{{sha256Hex(pki.leaf.der), sha256Hex(Material::shared().responder.der),
                             sha256Hex(pki.ca.der)},
                            1,
                            1};
    struct Case {
        const char* name;
        // Goes straight after the passwords on the qpdf command line: the key length, then the
        // switch that picks AES or RC4 at 128 bits.
        const char* options;
    };
    const Case cases[] = {
        {"AES-256", "256"},
        {"AES-128", "128 --use-aes=y"},
        {"RC4-128", "128 --use-aes=n"},
    };
    TemporaryDirectory directory;
    const auto in = directory.path() / "plain.pdf";
    writeFile(in, plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = directory.path() / "encrypted.pdf";
        // qpdf refuses to write RC4 unless weak cryptography is allowed. The lone -- ends the
        // encryption options, so the file names after it are not taken for more of them.
        const auto result =
            runCommand("qpdf --allow-weak-crypto --encrypt '' owner " + std::string(c.options) +
                       " -- '" + in.string() + "' '" + out.string() + "'");
        ASSERT_EQ(result.exitCode, 0);
        const auto reader = read(readFile(out));
        // Without this check the test would also pass on a file that had not been encrypted.
        ASSERT_TRUE(reader.crypt);
        expectStore(DSSStore::parse(&reader), expected);
    }
}

TEST(DSSStore, ReadsVRIEntriesByTheirHexadecimalNames)
{
    const std::string lower(40, 'a');
    // Forty digits in both cases; upperMixed is the same name in the form the store uses as its
    // key. Forty hexadecimal digits are the length of a SHA-1 digest.
    const std::string mixed = "0123456789abcdefABCDEF0123456789abcdefAB";
    const std::string upperMixed = "0123456789ABCDEFABCDEF0123456789ABCDEFAB";
    using Entry = DSSStore::VRIEntry;
    struct Case {
        const char* name;
        std::string vri;
        std::map<std::string, Entry> expected;
    };
    // Entries keep object numbers, not contents: 21 is recorded although the file has no such
    // object. A name must have exactly 40 hexadecimal digits, so 39 digits followed by G fails
    // despite its length. When two names differ only in case, the later entry replaces the earlier
    // one whole: /Cert [10 0 R] is gone and only the CRL reference 30 is left. Empty arrays still
    // make an entry, whereas an entry that cannot be resolved makes none.
    const Case cases[] = {
        {"lower-case name found upper-cased",
         "/VRI << /" + lower + " << /Cert [10 0 R] /OCSP [20 0 R 21 0 R] /CRL [30 0 R] >> >>",
         {{std::string(40, 'A'), Entry{{10}, {20, 21}, {30}}}}},
        {"names of 39 and 41 digits and a non-hexadecimal one are ignored",
         "/VRI << /" + std::string(39, '1') + " << /Cert [10 0 R] >> /" + std::string(41, '1') +
             " << /Cert [10 0 R] >> /" + std::string(39, '1') + "G << /Cert [10 0 R] >> >>",
         {}},
        {"entry by reference, arrays by reference",
         "/VRI 3 0 R",
         {{upperMixed, Entry{{11}, {}, {30}}}}},
        {"a later name with the same upper-case form replaces the earlier",
         "/VRI << /" + upperMixed + " << /Cert [10 0 R] >> /" + mixed + " << /CRL [30 0 R] >> >>",
         {{upperMixed, Entry{{}, {}, {30}}}}},
        {"entry whose reference does not resolve is passed over",
         "/VRI << /" + lower + " 60 0 R >>",
         {}},
        {"empty arrays",
         "/VRI << /" + lower + " << /Cert [] >> >>",
         {{std::string(40, 'A'), Entry{}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Objects 3 to 5 are added to each file but only the case by reference reaches them,
        // through a chain: VRI dictionary, entry, certificate array.
        const auto pdf = withMaterial("/DSS << " + c.vri + " >>")
                             .object(3, "<< /" + mixed + " 4 0 R >>")
                             .object(4, "<< /Cert 5 0 R /CRL [30 0 R] >>")
                             .object(5, "[11 0 R]");
        const auto reader = read(pdf.build().bytes);
        const auto store = DSSStore::parse(&reader);
        std::vector<std::string> keys;
        for (const auto& [key, entry] : store.vriEntries)
            keys.push_back(key);
        std::vector<std::string> expectedKeys;
        for (const auto& [key, entry] : c.expected)
            expectedKeys.push_back(key);
        // The names are compared first and must match, otherwise at() below would throw for a
        // missing key.
        ASSERT_EQ(keys, expectedKeys);
        for (const auto& [key, entry] : c.expected) {
            const auto& found = store.vriEntries.at(key);
            EXPECT_EQ(found.certRefs, entry.certRefs);
            EXPECT_EQ(found.ocspRefs, entry.ocspRefs);
            EXPECT_EQ(found.crlRefs, entry.crlRefs);
        }
    }
}

TEST(DSSStore, HasValidationMaterial)
{
    const auto& pki = RevocationPKI::shared();
    const auto& m = Material::shared();
    // The content need not be a real CMS, since an entry is looked up by the digest of the bytes.
    const Bytes cms = TestPDF::bytesOf("the CMS of one signature");
    // Builds the name under which the store files a signature: SHA-1 of the CMS bytes in
    // upper-case hexadecimal, as in the keys the parser produces.
    const auto key = [](const Bytes& bytes) {
        std::string hex = toHex(*SignedCMS::digest(bytes, SignedCMS::oidSHA1()));
        for (char& c : hex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    const auto leaf = light(pki.leaf);
    const auto ca = light(pki.ca);
    const auto other = light(pki.otherCA);
    const auto ocsp = *ParsedOCSP::parse(m.ocsp);
    // Signed by the CA itself and reporting the leaf as revoked. It still counts as validation
    // material: the question is whether evidence exists, not what it says.
    const auto revokedOCSP =
        *ParsedOCSP::parse(makeOCSPResponse({.signer = pki.ca,
                                             .producedAt = producedAt,
                                             .responses = {{.subject = pki.leaf.der,
                                                            .issuer = pki.ca.der,
                                                            .status = IssuedStatus::revoked,
                                                            .thisUpdate = producedAt}}}));
    // Same signer and time but about another certificate, so only the subject of the response can
    // make it useless for the leaf.
    const auto otherOCSP = *ParsedOCSP::parse(makeOCSPResponse(
        {.signer = pki.ca,
         .producedAt = producedAt,
         .responses = {
             {.subject = pki.plainLeaf.der, .issuer = pki.ca.der, .thisUpdate = producedAt}}}));
    const auto crl = *ParsedCRL::parse(m.crl);
    const auto otherCRL =
        *ParsedCRL::parse(makeCRL({.issuer = pki.otherCA, .thisUpdate = producedAt}));

    // Fills a store directly, without a PDF, so these cases do not depend on the parser. Its
    // certificate list stays empty.
    const auto store = [&](std::vector<ParsedOCSP> ocsps, std::vector<ParsedCRL> crls,
                           std::map<std::string, DSSStore::VRIEntry> vri = {}) {
        DSSStore s;
        s.ocsps = std::move(ocsps);
        s.crls = std::move(crls);
        s.vriEntries = std::move(vri);
        return s;
    };
    // The signer comes first and its issuer second. The chain of one lacks the issuer needed to
    // match a response or a list to the leaf.
    const std::vector<CMS::LightCertificate> chain{leaf, ca};
    const std::vector<CMS::LightCertificate> lone{leaf};
    struct Case {
        const char* name;
        DSSStore store;
        std::optional<Bytes> cms;
        // Null means that the signer is unknown; then only a VRI entry can give a positive answer.
        const CMS::LightCertificate* leaf;
        std::vector<CMS::LightCertificate> chain;
        // Material from outside the store, which counts just as if the store held it.
        std::vector<ParsedOCSP> extraOCSPs;
        std::vector<ParsedCRL> extraCRLs;
        bool expected;
    };
    // Either of two things is enough. A VRI entry for this CMS with at least one reference counts
    // even without a signer. Otherwise a response for the signer or a list from its issuer is
    // needed, with the issuer in the chain: {leaf, other} fails with the very response that
    // succeeds for {leaf, ca}. An empty VRI entry proves nothing but does not block the second
    // way. Responses or lists that do not fit are passed over, so a fitting one behind them is
    // still found.
    const Case cases[] = {
        {"VRI entry for the CMS",
         store({}, {}, {{key(cms), {.crlRefs = {30}}}}),
         cms,
         nullptr,
         {},
         {},
         {},
         true},
        {"VRI entry for another CMS",
         store({}, {}, {{key(TestPDF::bytesOf("other")), {.crlRefs = {30}}}}),
         cms,
         nullptr,
         {},
         {},
         {},
         false},
        {"VRI entry with empty arrays",
         store({}, {}, {{key(cms), {}}}),
         cms,
         nullptr,
         {},
         {},
         {},
         false},
        {"VRI entry with empty arrays, OCSP for the signer",
         store({ocsp}, {}, {{key(cms), {}}}),
         cms,
         &leaf,
         chain,
         {},
         {},
         true},
        {"OCSP response in the store",
         store({otherOCSP, ocsp}, {}),
         std::nullopt,
         &leaf,
         chain,
         {},
         {},
         true},
        {"revoking OCSP response beside the store",
         store({}, {}),
         cms,
         &leaf,
         chain,
         {revokedOCSP},
         {},
         true},
        {"OCSP response for another certificate",
         store({otherOCSP}, {}),
         cms,
         &leaf,
         chain,
         {otherOCSP},
         {},
         false},
        {"OCSP response, signer's issuer not in the chain",
         store({ocsp}, {}),
         cms,
         &leaf,
         {leaf, other},
         {},
         {},
         false},
        {"CRL of the issuer in the store",
         store({}, {otherCRL, crl}),
         cms,
         &leaf,
         chain,
         {},
         {},
         true},
        {"CRL of the issuer beside the store",
         store({}, {otherCRL}),
         cms,
         &leaf,
         chain,
         {},
         {crl},
         true},
        {"CRL of another issuer", store({}, {otherCRL}), cms, &leaf, chain, {}, {otherCRL}, false},
        {"chain of one", store({ocsp}, {crl}), cms, &leaf, lone, {}, {}, false},
        {"no signer", store({ocsp}, {crl}), cms, nullptr, chain, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches must have the same type for the conditional, hence the explicit nullopt
        // side. The view points into the table row and lives as long as it.
        const std::optional<ByteView> bytes =
            c.cms ? std::optional<ByteView>(*c.cms) : std::nullopt;
        // The vector from pointers() is a temporary that lasts until the call returns, and the
        // certificates it points to belong to the row.
        EXPECT_EQ(c.store.hasValidationMaterial(bytes, c.leaf, pointers(c.chain), c.extraOCSPs,
                                                c.extraCRLs),
                  c.expected);
    }
    // With no store content and nothing beside it, a complete chain alone is not material.
    EXPECT_FALSE(DSSStore::empty().hasValidationMaterial(cms, &leaf, pointers(chain), {}, {}));
}

// The signed samples that carry a store: counted independently from qpdf's JSON, with the
// certificates inside the responses read by our OCSP reader (itself checked against OpenSSL).
TEST(DSSStore, CorpusSamplesReadCompletely)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const auto manifest = sharedPath("corpus/MANIFEST.tsv");
    if (!manifest) ZE_REFERENCE_MISSING("corpus not present");
    std::vector<std::string> samples;
    std::ifstream in(*manifest);
    for (std::string line; std::getline(in, line);) {
        // The manifest marks samples that carry a store with this text in their line; the first
        // tab-separated column is the path inside the corpus.
        if (line.find("; DSS") == std::string::npos) continue;
        samples.push_back(line.substr(0, line.find('\t')));
    }
    // Guards against a manifest whose marks have changed, with which the loop would run zero times
    // and the test would pass unseen.
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample);
        const auto path = sharedPath("corpus/" + sample);
        ASSERT_TRUE(path);
        const auto json = runCommand("qpdf --json=2 --json-key=qpdf --json-stream-data=inline '" +
                                     path->string() + "'");
        ASSERT_EQ(json.exitCode, 0);
        // In qpdf's JSON version 2 the second element of "qpdf" maps names such as "obj:10 0 R" to
        // objects. The result is copied, because a reference would point into the parsed temporary
        // and dangle.
        const auto objects = nlohmann::json::parse(json.output)["qpdf"][1];
        // Follows one level of reference: a string is looked up as an object, anything else is
        // returned as it is. It suits only places that hold a reference or a container, since
        // names are strings in this JSON too.
        const auto resolve = [&](const nlohmann::json& value) {
            return value.is_string() ? objects["obj:" + value.get<std::string>()]["value"] : value;
        };
        const auto streamData = [&](const std::string& ref) {
            return *decodeBase64(objects["obj:" + ref]["stream"]["data"].get<std::string>());
        };
        const auto catalog = resolve(objects["trailer"]["value"]["/Root"]);
        const auto dss = resolve(catalog["/DSS"]);
        // A missing key becomes an empty array, so the loops and size checks below need no special
        // case. The key is asked for first because operator[] on a const JSON object requires it
        // to exist.
        const auto arrayOf = [&](const char* key) {
            return dss.contains(key) ? resolve(dss[key]) : nlohmann::json::array();
        };
        // A set of fingerprints counts a repeated certificate once, matching how the store merges
        // them.
        std::set<std::string> certificates;
        for (const auto& ref : arrayOf("/Certs"))
            certificates.insert(sha256Hex(streamData(ref)));
        for (const auto& ref : arrayOf("/OCSPs")) {
            const auto response = ParsedOCSP::parse(streamData(ref));
            // A response our reader cannot parse ends the test, since its certificates would be
            // missing from the expected count.
            ASSERT_TRUE(response);
            for (const auto& c : response->certificates)
                certificates.insert(c.sha256Hex);
        }

        const auto reader = read(readFile(*path));
        const auto store = DSSStore::parse(&reader);
        // Each reference must have produced an item, so a single skipped response or list fails
        // here. Certificates are compared after merging, since the responses often repeat those in
        // /Certs.
        EXPECT_EQ(store.ocsps.size(), arrayOf("/OCSPs").size());
        EXPECT_EQ(store.crls.size(), arrayOf("/CRLs").size());
        EXPECT_EQ(store.certificates.size(), certificates.size());
        const auto vri = dss.contains("/VRI") ? resolve(dss["/VRI"]) : nlohmann::json::object();
        EXPECT_EQ(store.vriEntries.size(), vri.size());
    }
}

} // namespace
