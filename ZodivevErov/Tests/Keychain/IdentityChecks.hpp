#pragma once

#include <chrono>
#include <string>

#include "ZodivevErov/Bytes.hpp"

// What every store's identity must show, checked by openssl and by our reader.
namespace KeychainTests {

// The fixed signing clock of these tests: 2026-03-01 12:00:00 UTC.
[[nodiscard]] std::chrono::sys_seconds fixedNow();

// Self-signed under the key it carries; CN=label as subject and issuer, ecdsa-with-SHA256,
// valid from five minutes before fixedNow() for 1825 days, basicConstraints an empty SEQUENCE
// and keyUsage digitalSignature, neither critical, a minimal positive serial of at most 20
// octets. Adds failures to the running test.
void expectMintedCertificate(const ZodivevErov::Bytes& certificate, const std::string& label);

} // namespace KeychainTests
