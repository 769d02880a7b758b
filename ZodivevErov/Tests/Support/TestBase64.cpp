/*
 * Encodes bytes as base64 text through OpenSSL.
 */
#include "Support/TestBase64.hpp"

#include <openssl/evp.h>

namespace TestSupport {

std::string toBase64(ZodivevErov::ByteView bytes)
{
    // The extra byte takes the terminating NUL that EVP_EncodeBlock writes: 4 input bytes need 8 +
    // 1, and the resize drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    auto length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace TestSupport
