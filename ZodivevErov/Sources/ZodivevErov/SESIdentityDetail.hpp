#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// How the local identity is kept in its store, open to tests and the fuzz target: other programs
// of the user can write the keyring, so the stored text is outside input.
namespace ZodivevErov::detail {

struct StoredIdentity {
    Bytes certificateDER;
    std::optional<Bytes> pkcs8DER; // absent when the text holds no key
};

// "-----BEGIN CERTIFICATE-----", the base64 in lines of 64 characters, "-----END CERTIFICATE-----",
// then the PKCS#8 key the same way under "PRIVATE KEY"; each line ends in a line feed.
[[nodiscard]] std::string encodeIdentitySecret(ByteView certificateDER, ByteView pkcs8DER);

// Exactly one CERTIFICATE block and at most one PRIVATE KEY block, in any order, lines ending in
// line feeds, each block's lines joined and read as strict base64 that is not empty. Absent for
// anything else: other text between or around the blocks, other labels, nested or unterminated
// blocks, blank lines, carriage returns.
[[nodiscard]] std::optional<StoredIdentity> decodeIdentitySecret(std::string_view secret);

// The certificate's serialNumber, a DER INTEGER, from random bytes: the first byte's top bit is
// cleared, so that the minimal positive form needs no zero in front and 20 random bytes stay
// within the 20 octets RFC 5280 allows (poppler refuses a longer serial); a value of zero
// becomes one.
[[nodiscard]] Bytes certificateSerial(Bytes random);

} // namespace ZodivevErov::detail
