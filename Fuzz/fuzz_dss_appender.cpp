// The document-security-store appender over arbitrary bytes with fixed material: it either fails
// with SigningError or hands back a file that starts with the input unchanged.
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<Bytes> certs{{0x30, 0x03, 0x02, 0x01, 0x01}, {0x30, 0x00}};
    static const std::vector<Bytes> ocsps{{0x30, 0x03, 0x0A, 0x01, 0x00}};
    static const std::vector<Bytes> crls{{0x30, 0x00}};
    const auto source = std::make_shared<const Bytes>(data, data + size);
    try {
        const auto output = DSSAppender::appendDSS(source, certs, ocsps, crls);
        if (output.size() <= size || !std::equal(source->begin(), source->end(), output.begin()))
            std::abort();
    } catch (const SigningError&) {
    }
    return 0;
}
