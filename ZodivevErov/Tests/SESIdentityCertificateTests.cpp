#include "ZodivevErov/SESIdentityDetail.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Support/Hex.hpp"

namespace {

using namespace ZodivevErov;
using TestSupport::fromHex;
using TestSupport::toHex;

// RFC 5280 allows a serial of at most 20 octets, and poppler refuses a certificate with a longer
// one; every input has the 20 random bytes a new identity draws.
TEST(SESIdentityCertificate, SerialOfTwentyRandomBytesStaysPositiveAndWithinTwentyOctets)
{
    const std::string zeros(36, '0'); // 18 bytes
    struct Case {
        const char* name;
        std::string random;
        std::string integer;
    };
    const Case cases[] = {
        {"every bit set", std::string(40, 'F'), "02147F" + std::string(38, 'F')},
        {"top bit of the second byte", "0080" + zeros, "02140080" + zeros},
        {"leading zero byte dropped", "0001" + zeros, "021301" + zeros},
        {"zero becomes one", std::string(40, '0'), "020101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(detail::certificateSerial(fromHex(c.random))), toHex(fromHex(c.integer)));
    }
}

} // namespace
