#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"

// The steps of PKCS12::make, open to tests that check each layer of the file.
namespace ZodivevErov::PKCS12::detail {

inline constexpr int iterationCount = 2048;
inline constexpr std::size_t saltLength = 8;

const ASN1::ObjectIdentifier& oidData();
const ASN1::ObjectIdentifier& oidEncryptedData();
const ASN1::ObjectIdentifier& oidPBEWithSHA1And3KeyTripleDES();
const ASN1::ObjectIdentifier& oidCertBag();
const ASN1::ObjectIdentifier& oidPKCS8ShroudedKeyBag();
const ASN1::ObjectIdentifier& oidX509Certificate();
const ASN1::ObjectIdentifier& oidLocalKeyID();
const ASN1::ObjectIdentifier& oidSHA1();

// SafeContents with one CertBag carrying the certificate unchanged.
[[nodiscard]] Bytes encodeCertSafeBags(ByteView certificateDER, ByteView localKeyID);
// ContentInfo of EncryptedData over the plaintext, under a fresh salt.
[[nodiscard]] Bytes makeEncryptedDataContentInfo(ByteView plaintext, std::string_view password);
// SafeContents with one shrouded key bag, the key encrypted under a fresh salt.
[[nodiscard]] Bytes encodeKeySafeBags(ByteView privateKeyPKCS8DER, ByteView localKeyID,
                                      std::string_view password);
// ContentInfo of plain data holding the bytes in an OCTET STRING.
[[nodiscard]] Bytes makeDataContentInfo(ByteView content);
// MacData: HMAC-SHA-1 of the authenticated safe's DER under a fresh salt.
[[nodiscard]] Bytes makeMacData(ByteView authenticatedSafe, std::string_view password);
// SET of one localKeyId attribute.
[[nodiscard]] Bytes encodeBagAttributes(ByteView localKeyID);
// AlgorithmIdentifier of pbeWithSHAAnd3-KeyTripleDES-CBC with the salt and the iteration count.
[[nodiscard]] Bytes encodePBEAlgorithmID(ByteView salt);
// 3DES-CBC with PKCS#7 padding under the key (id 1) and IV (id 2) derived from the password.
[[nodiscard]] Bytes pbeEncrypt(ByteView plaintext, std::string_view password, ByteView salt);

// The PKCS#12 key derivation with SHA-1: the password as UTF-16BE code units and two zero bytes,
// `id` 1 (key), 2 (IV) or 3 (MAC key). Throws std::invalid_argument for fewer than one
// iteration, SigningError::keychain(-2070) when SHA-1 fails.
[[nodiscard]] Bytes pkcs12KDF(std::string_view password, ByteView salt, std::uint8_t id,
                              int iterations, std::size_t keyLength);

// The bytes repeated to the smallest multiple of `blockLength` not shorter than them (the last
// copy cut); empty stays empty.
[[nodiscard]] Bytes roundUp(ByteView bytes, std::size_t blockLength);

// Bytes from the system's secure generator; throws SigningError::keychain(-2070) when it fails,
// so that no salt is ever left zero.
[[nodiscard]] Bytes randomBytes(std::size_t count);

} // namespace ZodivevErov::PKCS12::detail
