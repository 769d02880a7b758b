#include "ZodivevErov/ASN1.hpp"

#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace TestSupport;

// Validators that follow RFC 5652 to the letter refuse a SignedData whose version does not match
// what it holds: 3 for content other than id-data (an RFC 3161 token's TSTInfo) or a signer
// named by its key identifier, else 1.
TEST(TestPKICMS, SignedDataVersionFollowsWhatItHolds)
{
    const Bytes content{'%', 'P', 'D', 'F'};
    SignedDataSpec byKeyID = detachedSignature(content);
    byKeyID.signerIdentifier = SignerIdentifierForm::subjectKeyIdentifier;
    struct Case {
        const char* name;
        Bytes contentInfo;
        std::int64_t version;
    };
    const Case cases[] = {
        {"detached data, signer by issuer and serial", makeSignedData(detachedSignature(content)),
         1},
        {"signer by key identifier", makeSignedData(byKeyID), 3},
        {"time-stamp token", makeTimeStampToken(timeStampOver(content)), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT SignedData { version, ... } }
        const auto contentInfo = ASN1::parse(c.contentInfo);
        ASSERT_TRUE(contentInfo);
        const ASN1::Node& signedData = *contentInfo->child(1)->child(0);
        EXPECT_EQ(ASN1::decodeInteger(*signedData.child(0)), c.version);
    }
}
