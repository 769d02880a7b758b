#pragma once

#include <array>
#include <string_view>

// The /SubFilter names of the signature dictionaries this library reads and writes, without
// their slash. Readers compare a name exactly, case included.
namespace ZodivevErov::SubFilter {

inline constexpr std::string_view pkcs7Detached = "adbe.pkcs7.detached";
// A CMS that carries the SHA-1 digest of the signed bytes as its content.
inline constexpr std::string_view pkcs7SHA1 = "adbe.pkcs7.sha1";
// A bare PKCS #1 value in /Contents and the signer's certificates in /Cert.
inline constexpr std::string_view x509RSASHA1 = "adbe.x509.rsa_sha1";
inline constexpr std::string_view cadesDetached = "ETSI.CAdES.detached";
inline constexpr std::string_view documentTimeStamp = "ETSI.RFC3161";

inline constexpr std::array<std::string_view, 5> all = {pkcs7Detached, pkcs7SHA1, x509RSASHA1,
                                                        cadesDetached, documentTimeStamp};

} // namespace ZodivevErov::SubFilter
