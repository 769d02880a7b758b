#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/TestPKI.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/TrustContext.hpp"

// Trust scenarios for the evaluation of one signature: trust contexts from rows, CA and leaf
// certificates, signature time-stamp tokens added to a finished SignedData, stores of material,
// and records injected without a PDF. Builds on TestPKI, TestPKIRevocation and TestPKICMS.
namespace TestSupport {

using ZodivevErov::Bytes;

// One trust-list line for a certificate of the test.
struct TrustRow {
    Bytes certificate;
    ZodivevErov::TrustAnchorRegime regime = ZodivevErov::TrustAnchorRegime::zertes;
    std::string territory = "CH";
    std::string provider = "Test Provider";
    ZodivevErov::TrustAnchorServiceKind kind = ZodivevErov::TrustAnchorServiceKind::qca;
};

// A context that lists exactly these rows and bundles these certificates.
[[nodiscard]] ZodivevErov::TrustContext trustContext(const std::vector<TrustRow>& rows,
                                                     const std::vector<Bytes>& bundled = {});

// A CA (basic constraints critical, keyCertSign and cRLSign) named `name`, valid 2024 to 2030.
[[nodiscard]] CertificateSpec caSpec(const std::string& name, TestKey key, std::int64_t serial,
                                     std::optional<int> pathLength = std::nullopt);
// An end-entity certificate of a person named `name` (organization "Scenario Holders", so not a
// seal by its names), valid 2024 to 2030.
[[nodiscard]] CertificateSpec leafSpec(const std::string& name, TestKey key, std::int64_t serial);
// The time-stamping usage, critical and alone, as time-stamping authorities carry it.
[[nodiscard]] RawExtension timeStampingUsage();
// A time-stamping authority valid until `notAfter`, with the usage unless `withUsage` is false.
[[nodiscard]] CertificateSpec authoritySpec(const std::string& name, TestKey key,
                                            std::int64_t serial, std::chrono::sys_seconds notAfter,
                                            bool withUsage = true);

// The SignedData with its first SignerInfo given these signature time-stamp tokens as an
// unsigned attribute (replacing none: the SignedData must carry no unsigned attributes).
[[nodiscard]] Bytes withSignatureTimeStampTokens(const Bytes& signedData,
                                                 const std::vector<Bytes>& tokens);
// The signature value of the SignedData's first SignerInfo, what its tokens stamp.
[[nodiscard]] Bytes signatureValue(const Bytes& signedData);

// A store holding exactly this material; what does not read throws.
[[nodiscard]] ZodivevErov::OfflineValidation::DSSStore
storeOf(const std::vector<Bytes>& certificates, const std::vector<Bytes>& ocsps = {},
        const std::vector<Bytes>& crls = {});

// One record as the whole-file pass hands it over, over `content` as the whole file.
struct RecordSpec {
    Bytes cms;
    Bytes content; // the signed bytes, one range from offset 0
    std::string subFilter = "adbe.pkcs7.detached";
    ZodivevErov::SignatureInspector::Integrity integrity =
        ZodivevErov::SignatureInspector::Integrity::valid;
    std::optional<std::chrono::sys_seconds> pdfDate;
    std::optional<std::string> location;
    std::optional<std::string> reason;
    // The end of the signed bytes; the content's size when absent; none with `noSignedEnd`.
    std::optional<std::int64_t> signedEnd;
    bool noSignedEnd = false;
};
[[nodiscard]] ZodivevErov::SignatureInspector::detail::Intermediate
makeIntermediate(const RecordSpec& spec);

} // namespace TestSupport
