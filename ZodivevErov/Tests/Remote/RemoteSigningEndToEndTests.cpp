// Both remote sources against a proxy on the loopback interface over TLS that signs the digest
// it receives for real, sealed through the signing service and read back by qpdf, pdfsig and
// our own inspection.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Support/LoopbackServer.hpp"
#include "Support/OpenSSLReference.hpp"
#include "Support/PdfsigReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SESServerCMSSource.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/SigningService.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

// A minimal document with a catalog, a page tree and one blank page. Each call builds a new
// buffer, so no signing run shares its input with another.
std::shared_ptr<const Bytes> onePage()
{
    return std::make_shared<const Bytes>(
        TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
            .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
            .build()
            .bytes);
}

// A CAdES signature over the digest the request carries, by the test RSA signer.
std::string signatureOver(const nlohmann::json& request)
{
    SignedDataSpec spec;
    spec.signer = cmsTestIdentities().rsa;
    // The request carries only the hash and not the PDF, so the digest goes into the CMS as given
    // instead of being computed from content. A request without documentHash makes at() throw.
    spec.messageDigestOverride = decodeBase64(request.at("documentHash").get<std::string>());
    spec.signingTime = utc(2024, 3, 1, 12);
    return encodeBase64(makeSignedData(spec));
}

// The chain, signer first and then its authority, with one OCSP response about the signer and one
// CRL. The server sends it with the qualified signature, and the test builds it again to know how
// many items to expect.
RevocationMaterial material()
{
    const auto& pki = RevocationPKI::shared();
    OCSPResponseSpec ocsp;
    ocsp.signer = pki.ca;
    ocsp.producedAt = utc(2024, 3, 1);
    ocsp.responses = {{cmsTestIdentities().rsa.der, cmsTestIdentities().ca.der}};
    return {{cmsTestIdentities().rsa.der, cmsTestIdentities().ca.der},
            {makeOCSPResponse(ocsp)},
            {makeCRL({.issuer = pki.ca, .thisUpdate = utc(2024, 3, 1)})}};
}

nlohmann::json base64List(const std::vector<Bytes>& items)
{
    // Starting from an explicit array makes an empty list go out as [] and not as null, which a
    // default json value would be.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items)
        list.push_back(encodeBase64(item));
    return list;
}

// What qpdf, pdfsig and our inspection say of the one signature.
void expectSoundSignedFile(const Bytes& file)
{
    const auto shared = std::make_shared<const Bytes>(file);
    const auto signatures = SignatureInspector::inspect(shared);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_EQ(signatures[0].integrity(), SignatureInspector::Integrity::valid);
    // Our own inspection comes first, so its result counts even on a machine without the two
    // programs.
    if (!haveProgram("qpdf") || !haveProgram("pdfsig"))
        ZE_REFERENCE_MISSING("qpdf or pdfsig not installed");
    const TemporaryDirectory directory;
    writeFile(directory.path() / "signed.pdf", file);
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file it merely had to
    // repair fails here too.
    EXPECT_EQ(
        runCommand("qpdf --check " + quoted(directory.path() / "signed.pdf") + " >/dev/null 2>&1")
            .exitCode,
        0);
    const auto listing = pdfsigSignatures(directory.path() / "signed.pdf");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].validation, "Signature is Valid.");
    std::cout << "pdfsig: " << listing[0].subFilter << ", " << listing[0].validation << "\n";
}

// openssl's CAdES check of the file's signature over its byte range, at 2024-03-01T12:00:00Z
// (inside the test certificates' validity).
void expectCAdESVerifies(const Bytes& file)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const std::string text(file.begin(), file.end());
    // The search runs from the end and so finds the last signature in the file; 12 is the length
    // of the text searched for, which puts the position on the first number.
    const auto at = text.rfind("/ByteRange [") + 12;
    long long a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "%lld %lld %lld %lld", &a, &b, &c, &d), 4);
    // The signature covers two stretches, b bytes from a and d bytes from c. The gap between them
    // holds the signature itself in hex and is left out.
    Bytes covered(file.begin() + a, file.begin() + a + b);
    covered.insert(covered.end(), file.begin() + c, file.begin() + c + d);
    Bytes contents;
    // Skips the angle brackets around the hex text. With a = 0, b = 100 and c = 110 the brackets
    // sit at 100 and 109, so i takes 101, 103, 105 and 107 and yields four bytes.
    for (auto i = b + 1; i + 1 < c - 1; i += 2)
        contents.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    // The space reserved in the file is larger than the CMS, so the filling after its outer length
    // is cut off before openssl reads it.
    const ByteView cms = SignedCMS::trimmedToOuterLength(contents);
    const TemporaryDirectory directory;
    writeFile(directory.path() / "sig.der", cms);
    writeFile(directory.path() / "ranges.bin", covered);
    writeFile(directory.path() / "ca.pem", TestPDF::bytesOf(pem({cmsTestIdentities().ca.der})));
    // The signature is detached, so the covered bytes come in through -content, and -binary stops
    // openssl from converting line ends in them. With -cades it also checks the signing
    // certificate attribute.
    const auto verified = runCommand(
        "openssl cms -verify -binary -inform DER -in " + quoted(directory.path() / "sig.der") +
        " -content " + quoted(directory.path() / "ranges.bin") + " -CAfile " +
        quoted(directory.path() / "ca.pem") + " -cades -attime 1709294400 -out /dev/null 2>&1");
    EXPECT_NE(verified.output.find("CAdES Verification successful"), std::string::npos)
        << verified.output;
}

const SignatureRequest request{
    SignatureStroke{{{{0.1, 0.5}, {0.4, 0.2}, {0.9, 0.8}}}}, 0, {20, 30, 100, 40}};

} // namespace

TEST(RemoteSigningEndToEnd, SimpleAndQualifiedSourcesOverTLS)
{
    // The service's clock is fixed to the moment that signatureOver writes as the signing time, so
    // the result does not depend on the day the test runs.
    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    std::atomic<int> pendingReplies = 0;
    std::atomic<bool> mockRandom = false;
    // Keeps the qualified request, because the signature is made only on a later poll and must
    // cover the hash that was sent at the start.
    nlohmann::json lastSign;
    LoopbackServer server(LoopbackServer::Security::tls, [&](const LoopbackServer::Received& r) {
        LoopbackServer::Reply reply;
        const auto body = nlohmann::json::parse(r.body);
        // A simple request is answered at once with a signature. Any other request to /v1/sign
        // gets a pending reply with a response id, and all other targets count as polls.
        if (r.target == "/v1/sign" && body["signatureLevel"] == "ses") {
            // With mockRandom set, the reply reports success and marks itself as mock, but carries
            // a few bytes that are not a CMS signature.
            const std::string signature = mockRandom
                                              ? encodeBase64(Bytes{0x30, 0x03, 0x01, 0x02, 0x03})
                                              : signatureOver(body);
            reply.body = nlohmann::json{{"status", "success"},
                                        {"signature", {{"base64", signature}}},
                                        {"cmsKind", "signature"},
                                        {"mock", mockRandom.load()}}
                             .dump();
        } else if (r.target == "/v1/sign") {
            lastSign = body;
            reply.body = R"({"status":"pending","responseId":"r-1","correlationCode":"42"})";
        } else if (++pendingReplies < 3) {
            // The counter is raised before the comparison: the first two polls see 1 and 2 and
            // stay pending, the third sees 3 and gets the signature.
            reply.body = R"({"status":"PENDING"})";
        } else {
            const auto m = material();
            reply.body = nlohmann::json{{"status", "SUCCESS"},
                                        {"signature",
                                         {{"base64", signatureOver(lastSign)},
                                          {"certs", base64List(m.certs)},
                                          {"ocsp", base64List(m.ocsp)},
                                          {"crl", base64List(m.crl)}}}}
                             .dump();
        }
        return reply;
    });
    // Both sources share this transport, which trusts the server through the authority given here.
    const auto transport = std::make_shared<URLSessionProxyTransport>(30, server.authorityPEM());

    const auto simple = std::make_shared<SESServerCMSSource>(server.baseURL(), "T", "Anna Muster",
                                                             "Vertrag.pdf", "signature", transport);
    // One call runs the whole path: the service prepares the file, the source sends its hash to
    // the server, and the returned CMS is sealed into the document.
    const auto simpleResult = SigningService(simple, 16384).signResult(onePage(), request);
    EXPECT_EQ(simpleResult.validationLevel,
              SigningService::ValidationLevel(SigningService::ValidationLevel::bT));
    EXPECT_EQ(simpleResult.warning, std::nullopt);
    EXPECT_FALSE(simpleResult.isTestPayload);
    const std::string simpleText(simpleResult.data.begin(), simpleResult.data.end());
    EXPECT_NE(simpleText.find("/SubFilter /ETSI.CAdES.detached"), std::string::npos);
    expectSoundSignedFile(simpleResult.data);
    expectCAdESVerifies(simpleResult.data);

    // The short poll interval is there to get through the three polls quickly, well inside the 30
    // s timeout.
    const auto qualified = std::make_shared<SubsignCMSSource>(SubsignCMSSource::Parameters{
        .baseURL = server.baseURL(),
        .bearer = "T",
        .signer = {"Anna Muster", "Anna", "Muster", "anna@example.ch", "CH", "+41790000000", "de"},
        .jurisdiction = "CH",
        .fileName = "Vertrag.pdf",
        .transport = transport,
        .pollInterval = SubsignCMSSource::HostSeconds(0.01),
        .timeout = SubsignCMSSource::HostSeconds(30),
        .followInterval = SubsignCMSSource::HostSeconds(0),
        .followWindow = SubsignCMSSource::HostSeconds(0)});
    const auto qualifiedResult = SigningService(qualified, 16384).signResult(onePage(), request);
    // This reply brings certificates, an OCSP response and a CRL along, and the expected level
    // rises from bT to bLT.
    EXPECT_EQ(qualifiedResult.validationLevel,
              SigningService::ValidationLevel(SigningService::ValidationLevel::bLT));
    EXPECT_EQ(qualifiedResult.warning, std::nullopt);
    // The code came with the pending reply and is still readable from the source after the
    // signature is complete.
    EXPECT_EQ(qualified->correlationCode(), "42");
    EXPECT_EQ(pendingReplies, 3);
    expectSoundSignedFile(qualifiedResult.data);
    const auto signedFile = std::make_shared<const Bytes>(qualifiedResult.data);
    const auto reader = PDFReader::parse(signedFile);
    const auto store = OfflineValidation::DSSStore::parse(&reader);
    const auto expected = material();
    // Only the numbers of items are compared: two certificates, one OCSP response and one CRL. An
    // item that was dropped or stored twice would show.
    EXPECT_EQ(store.certificates.size(), expected.certs.size());
    EXPECT_EQ(store.ocsps.size(), expected.ocsp.size());
    EXPECT_EQ(store.crls.size(), expected.crl.size());

    // A "mock" reply that is not allowed is checked like any other signature.
    mockRandom = true;
    try {
        (void)SigningService(simple, 16384).signResult(onePage(), request);
        ADD_FAILURE() << "a mock reply sealed";
    } catch (const SigningError& error) {
        // The text must mention the CMS, which ties the failure to the signature check and not to
        // some other step of the signing.
        EXPECT_NE(std::string(error.what()).find("CMS"), std::string::npos) << error.what();
    }
}
