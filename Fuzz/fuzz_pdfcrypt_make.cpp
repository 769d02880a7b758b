#include "ZodivevErov/PDFCrypt.hpp"

#include <cstddef>
#include <cstdint>

// The security handler's set-up on hostile bytes. The first byte gives the length of the
// trailer taken from the bytes after it; the rest is the dictionary that the resolver returns
// for any object number. When a handler comes out, it decrypts the dictionary, requires that
// decrypting its encryption gives it back, and re-encrypts the strings of the dictionary text.
// Only SigningError may escape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using ZodivevErov::PDFCrypt;
    if (size < 1) return 0;
    const std::size_t trailerLength = std::min<std::size_t>(data[0], size - 1);
    const ZodivevErov::ByteView trailer(data + 1, trailerLength);
    const ZodivevErov::ByteView dict(data + 1 + trailerLength, size - 1 - trailerLength);

    (void)PDFCrypt::stringArray("/ID", trailer);
    try {
        const auto crypt = PDFCrypt::make(
            trailer, [&](std::int64_t) { return ZodivevErov::Bytes(dict.begin(), dict.end()); });
        if (!crypt) return 0;
        (void)crypt->decrypt(dict, 7, 0);
        if (crypt->decrypt(crypt->encrypt(dict, 7, 0), 7, 0) !=
            ZodivevErov::Bytes(dict.begin(), dict.end()))
            __builtin_trap(); // encryption lost or changed the plain text
        const ZodivevErov::PDFTextView text(reinterpret_cast<const char*>(dict.data()),
                                            dict.size());
        (void)crypt->encryptingStrings(text, 7, 0);
    } catch (const ZodivevErov::SigningError&) {
    }
    return 0;
}
