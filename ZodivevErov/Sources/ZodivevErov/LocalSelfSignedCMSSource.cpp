/*
 * Signs the given bytes as a detached CMS with the held identity and the signing clock's time,
 * throwing when the platform reports a non-zero status.
 */
#include "ZodivevErov/LocalSelfSignedCMSSource.hpp"

#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

Bytes LocalSelfSignedCMSSource::detachedCMS(ByteView signedBytes)
{
    auto result =
        Platform::signDetachedCMS(identity->secIdentity(), signedBytes, SigningClock::now());
    if (result.status != 0) throw SigningError::cms(result.status);
    return std::move(result.der);
}

} // namespace ZodivevErov
