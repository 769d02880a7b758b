#include "Seeds.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace FuzzSeeds {

namespace {

using TestSupport::TestPDF;
using ZodivevErov::Bytes;

// The /VRI key the fuzz target looks up: the upper-case SHA-1 of the signature value it passes
// (fuzz_dss_store.cpp holds the same text).
std::string vriKey()
{
    const std::string value = "ZodivevErov fuzz signature value";
    const auto digest =
        ZodivevErov::SignedCMS::digest(TestPDF::bytesOf(value), ZodivevErov::SignedCMS::oidSHA1());
    auto hex = TestSupport::toHex(*digest);
    for (auto& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex;
}

// The material the stores carry: the leaf and its CA, an OCSP response about the leaf that
// embeds its delegated responder, and the CA's CRL.
struct Material {
    Bytes leaf;
    Bytes ca;
    Bytes ocsp;
    Bytes crl;
};

Material material()
{
    using std::chrono::hours;
    const auto& pki = TestSupport::RevocationPKI::shared();
    const auto producedAt = TestSupport::utc(2025, 6, 1, 12);
    const auto responder = TestSupport::RevocationPKI::responder(
        pki.ca, {"1.3.6.1.5.5.7.3.9"}, producedAt - hours{24}, producedAt + hours{24});
    return {pki.leaf.der, pki.ca.der,
            TestSupport::makeOCSPResponse({.signer = responder,
                                           .producedAt = producedAt,
                                           .responses = {{.subject = pki.leaf.der,
                                                          .issuer = pki.ca.der,
                                                          .thisUpdate = producedAt}},
                                           .certificates = {responder.der}}),
            TestSupport::makeCRL({.issuer = pki.ca, .thisUpdate = producedAt})};
}

std::string refs(std::int64_t number, std::size_t count)
{
    std::string text;
    for (std::size_t k = 0; k < count; ++k)
        text += std::to_string(number) + " 0 R ";
    return text;
}

// A catalog (1) with `catalogEntries`, an empty page tree (2), and the material as streams: 10
// leaf, 11 CA, 12 not DER, 20 OCSP response, 30 CRL; compressed when `flate`.
TestPDF withMaterial(const Material& m, const std::string& catalogEntries, bool flate = false)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .stream(10, "", m.leaf, flate)
        .stream(11, "", m.ca, flate)
        .stream(12, "", TestPDF::bytesOf("not DER"), flate)
        .stream(20, "", m.ocsp, flate)
        .stream(30, "", m.crl, flate)
        .trailer("/Root 1 0 R");
    return pdf;
}

Seed named(std::string name, const TestPDF& pdf)
{
    return {std::move(name), pdf.build().bytes, std::nullopt};
}

// Every array and the /VRI written in place in a store object.
Seed directStore(const Material& m)
{
    auto pdf = withMaterial(m, "/DSS 3 0 R");
    pdf.object(3, "<< /Type /DSS /Certs [10 0 R 11 0 R 12 0 R] /OCSPs [20 0 R] /CRLs [30 0 R] "
                  "/VRI << /" +
                      vriKey() + " << /Cert [10 0 R] /OCSP [20 0 R] /CRL [30 0 R] >> >> >>");
    return named("direct-arrays-and-vri.pdf", pdf);
}

// The store written in the catalog, its arrays, /VRI, entries and their arrays as objects.
Seed indirectStore(const Material& m)
{
    auto pdf = withMaterial(m, "/DSS << /Certs 40 0 R /OCSPs 41 0 R /CRLs 42 0 R /VRI 43 0 R >>");
    pdf.object(40, "[10 0 R 11 0 R]")
        .object(41, "[20 0 R]")
        .object(42, "[30 0 R]")
        .object(43, "<< /" + vriKey() + " 44 0 R >>")
        .object(44, "<< /Type /VRI /Cert 45 0 R /OCSP [20 0 R] /CRL 46 0 R /TU (D:20250601120000Z) "
                    ">>")
        .object(45, "[10 0 R 11 0 R]")
        .object(46, "[30 0 R]");
    return named("inline-store-indirect-arrays-and-vri.pdf", pdf);
}

// The store and its /VRI packed in a compressed object stream, the material compressed.
Seed packedStore(const Material& m)
{
    auto pdf = withMaterial(m, "/DSS 3 0 R", true);
    pdf.packedObject(3, "<< /Certs [10 0 R 11 0 R] /OCSPs [20 0 R] /CRLs [30 0 R] /VRI 4 0 R >>")
        .packedObject(4, "<< /" + vriKey() + " << /Cert [11 0 R] /OCSP [20 0 R] >> >>")
        .xref(TestPDF::XRefForm::stream)
        .compressSections();
    return named("store-in-object-stream.pdf", pdf);
}

// More references than the reader takes, all to the stream that holds no DER (which costs
// little to read), then one to a certificate the limits leave unread.
Seed overLimits(const Material& m)
{
    auto pdf = withMaterial(m, "/DSS 3 0 R");
    pdf.object(3, "<< /Certs [" + refs(12, 300) + "10 0 R] /OCSPs [" + refs(12, 300) +
                      "20 0 R] /CRLs [" + refs(12, 200) + "30 0 R] >>");
    return named("references-past-limits.pdf", pdf);
}

// /VRI names the reader must pass over or read: a lower-case key, a key a digit short, a name of
// 40 digits nested in a value, an entry that is no dictionary, one naming a missing object.
Seed oddVRIKeys(const Material& m)
{
    const auto key = vriKey();
    std::string lower = key;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    auto pdf = withMaterial(m, "/DSS 3 0 R");
    pdf.object(3, "<< /Certs [10 0 R 11 0 R] /VRI << /" + lower + " << /Cert [10 0 R] >> /" +
                      key.substr(1) + " << /Cert [11 0 R] >> /Nested << /" + key + " [1 2 3] >> /" +
                      std::string(40, '0') + " 5 0 R /" + std::string(40, 'F') + " 99 0 R >> >>")
        .object(5, "[10 0 R]");
    return named("vri-odd-keys.pdf", pdf);
}

// Material that does not read, each in its own way: a CRL and an OCSP response where
// certificates are expected, a certificate twice, a missing object, a stream whose compressed
// data is not Flate and one under a filter the reader does not decode; /VRI names a missing
// object.
Seed faultyMaterial(const Material& m)
{
    auto pdf = withMaterial(m, "/DSS 3 0 R");
    pdf.object(3, "<< /Certs [30 0 R 20 0 R 10 0 R 10 0 R 99 0 R 13 0 R 14 0 R 11 0 R] "
                  "/OCSPs [99 0 R 10 0 R 13 0 R 20 0 R] /CRLs [99 0 R 10 0 R 14 0 R 30 0 R] "
                  "/VRI 98 0 R >>")
        .stream(13, "/Filter /FlateDecode", TestPDF::bytesOf("not Flate"))
        .stream(14, "/Filter /LZWDecode", m.leaf);
    return named("faulty-material.pdf", pdf);
}

// An AES-256 file (encrypted by qpdf) whose store an update adds, its streams encrypted but one
// five bytes long, which does not decrypt.
Seed encryptedStore(const Material& m)
{
    TestPDF plain;
    plain.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .trailer("/Root 1 0 R");
    const auto encrypted =
        TestSupport::rewrittenByQpdf(plain.build().bytes, "--encrypt '' owner 256 --");
    if (!encrypted) throw std::runtime_error("qpdf could not encrypt the store's document");
    auto update = TestPDF::appendingTo(std::make_shared<const Bytes>(*encrypted));
    const auto first = update.base()->nextObjectNumber;
    const auto& base = *update.base();
    auto catalog = base.rootDictBody;
    catalog.insert(catalog.rfind(">>"), "/DSS " + std::to_string(first + 3) + " 0 R ");
    update.stream(first, "", m.leaf)
        .stream(first + 1, "", m.ocsp)
        .stream(first + 2, "", m.crl)
        .placedObject(first + 4, TestPDF::bytesOf(
                                     std::to_string(first + 4) +
                                     " 0 obj\n<< /Length 5 >>\nstream\nshort\nendstream\nendobj\n"))
        .object(first + 3, "<< /Certs [" + refs(first, 1) + refs(first + 4, 1) + "] /OCSPs [" +
                               refs(first + 1, 1) + "] /CRLs [" + refs(first + 2, 1) +
                               "] /VRI << /" + vriKey() + " << /Cert [" + refs(first, 1) +
                               "] >> >> >>")
        .object(base.rootObjectNumber, catalog);
    return {"aes256-store-added-by-update.pdf", update.build().bytes, std::nullopt};
}

} // namespace

std::vector<Seed> dssSeeds()
{
    const auto m = material();
    return {directStore(m), indirectStore(m),  packedStore(m),   overLimits(m),
            oddVRIKeys(m),  faultyMaterial(m), encryptedStore(m)};
}

} // namespace FuzzSeeds
