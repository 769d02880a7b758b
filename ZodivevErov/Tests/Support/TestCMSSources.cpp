/*
 * Makes the CMS signatures and time-stamp tokens of the OpenSSL-backed sources with the fixed test
 * identities.
 */
#include "Support/TestCMSSources.hpp"

#include "Support/TestPKICMS.hpp"
#include "ZodivevErov/SigningClock.hpp"

namespace TestSupport {

Bytes OpenSSLCMSSource::detachedCMS(ByteView signedBytes)
{
    ++calls;
    return makeOpenSSLSignedData(cmsTestIdentities().rsa, signedBytes,
                                 ZodivevErov::SigningClock::now(), cades());
}

Bytes TimeStampSource::detachedCMS(ByteView signedBytes)
{
    // Must come first: the token is made over the copy stored here.
    record(signedBytes);
    return makeTimeStampToken(timeStampOver(lastContent));
}

} // namespace TestSupport
