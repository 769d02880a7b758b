#pragma once

#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// A password-protected PKCS#12 file (RFC 7292) written in memory, the form in which a minted key
// and its certificate are handed to the PKCS#12 import.
namespace ZodivevErov::PKCS12 {

// The PFX holding the certificate in a password-encrypted container and the key as a
// password-shrouded key bag, both tagged with the certificate's SHA-1 as local key identifier,
// under an HMAC-SHA-1 integrity check. 3DES with SHA-1 key derivation, 2048 iterations and a
// fresh 8-byte salt for each of the three password steps. Key and certificate are embedded
// unparsed; any password is accepted, the empty one included (UTF-8; an ill-formed sequence
// counts as U+FFFD). Throws SigningError::keychain with the cipher's status when 3DES fails and
// with -2070 when the random source or a digest fails.
[[nodiscard]] Bytes make(ByteView privateKeyPKCS8DER, ByteView certificateDER,
                         std::string_view password);

} // namespace ZodivevErov::PKCS12
