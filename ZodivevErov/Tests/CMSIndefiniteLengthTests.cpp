/*
 * Takes two indefinite-length CMS blobs through the path of trimming, parsing, binding the signer
 * and checking coverage. Each blob is tried against the signed content and against a changed copy,
 * and the coverage result is compared with openssl's verdict where there is one.
 */
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace TestSupport;

// Indefinite-length BER, as streaming writers produce it: our own fixture and one written the
// way `openssl cms -sign -stream` writes. Both read, bind their signer and cover exactly the
// content that openssl accepts.
TEST(CMSIndefiniteLength, ReadsBindsAndCoversAsOpenSSLVerifies)
{
    const Bytes content = {'%', 'P', 'D', 'F', '-', '1', '.', '7',
                           ' ', 's', 't', 'r', 'e', 'a', 'm'};
    // Same length as the signed content and different in one octet, so just the digest can tell
    // the two apart.
    const Bytes other = withLastByteChanged(content);
    SignedDataSpec spec = detachedSignature(content);
    spec.indefiniteLengths = true;
    const struct {
        const char* name;
        Bytes cms;
    } fixtures[] = {
        {"our indefinite lengths", makeSignedData(spec)},
        {"openssl streamed", makeStreamedSignedData(cmsTestIdentities().rsa, content)},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        ASSERT_GE(fixture.cms.size(), 2U);
        // Guards the premise: 30 80 is a sequence of indefinite length. A fixture that came out
        // definite would pass the rest without testing anything new.
        EXPECT_EQ(fixture.cms[0], 0x30);
        EXPECT_EQ(fixture.cms[1], 0x80);
        // Nothing follows the structure here, so the cut must find the matching end marker and
        // keep every octet; stopping at an inner marker would shorten the blob.
        const ByteView cut = SignedCMS::trimmedToOuterLength(fixture.cms);
        EXPECT_EQ(cut.size(), fixture.cms.size());

        const auto parsed = CMS::parse(cut);
        ASSERT_TRUE(parsed.has_value());
        const auto signer = parsed->boundSigner(std::nullopt, {});
        ASSERT_TRUE(signer.has_value());
        EXPECT_EQ(signer->der, cmsTestIdentities().rsa.der);

        // The loop holds pointers so that the expected result can be read from the address:
        // coverage is due for content and refused for other.
        for (const Bytes* signedBytes : {&content, &other}) {
            const auto covered = SignedCMS::covers(cut, *signedBytes, "adbe.pkcs7.detached", {});
            EXPECT_EQ(covered, signedBytes == &content);
            if (const auto reference = opensslVerifiesCMS(fixture.cms, *signedBytes)) {
                EXPECT_EQ(covered, *reference);
            }
        }
    }
}
