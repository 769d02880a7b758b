#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// What the openssl program says of our fixtures and of the corpus, for differential tests.
namespace TestSupport {

// Whether `openssl cms -verify -binary -inform DER -noverify` accepts the signature: detached
// over `content` when it is given, else over the content the CMS carries. The signer's chain is
// not checked. Absent without the openssl program.
[[nodiscard]] std::optional<bool>
opensslVerifiesCMS(const ZodivevErov::Bytes& cms, const std::optional<ZodivevErov::Bytes>& content);

// Whether `openssl verify -partial_chain` builds a chain from `leaf` through `untrusted` to
// `anchor` at `at`; with `crls`, every link's revocation is checked against them
// (-crl_check_all). Absent without the openssl program.
[[nodiscard]] std::optional<bool>
opensslVerifiesChain(const ZodivevErov::Bytes& anchor,
                     const std::vector<ZodivevErov::Bytes>& untrusted,
                     const ZodivevErov::Bytes& leaf, std::chrono::sys_seconds at,
                     const std::vector<ZodivevErov::Bytes>& crls = {});

// What `openssl ocsp` says of the certificate in the response ("good", "revoked" or "unknown")
// once it verified the response with the issuer as authority and `anchor` trusted; "not
// verified" otherwise. Its freshness checks read the wall clock whatever -attime says, so they
// cannot judge fixtures made at fixed times and are not asked for. Absent without the openssl
// program.
[[nodiscard]] std::optional<std::string> opensslOCSPStatus(const ZodivevErov::Bytes& response,
                                                           const ZodivevErov::Bytes& issuer,
                                                           const ZodivevErov::Bytes& certificate,
                                                           const ZodivevErov::Bytes& anchor);

// Whether `openssl ts -verify` accepts the token over `data` with `chain` as CA file at `at`.
// Absent without the openssl program.
[[nodiscard]] std::optional<bool>
opensslVerifiesTimeStamp(const ZodivevErov::Bytes& token, const ZodivevErov::Bytes& data,
                         const std::vector<ZodivevErov::Bytes>& chain, std::chrono::sys_seconds at);

// Certificates (or CRLs, with `label` "X509 CRL") as PEM text.
[[nodiscard]] std::string pem(const std::vector<ZodivevErov::Bytes>& ders,
                              const std::string& label = "CERTIFICATE");

} // namespace TestSupport
