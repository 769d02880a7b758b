/*
 * Checks that revocation data inside a CMS is found and read. One OCSP response and one CRL travel
 * through a built SignedData into the parsed lists, and the archival structure is then parsed
 * directly with unreadable, repeated and unsupported entries mixed in.
 */
#include "ZodivevErov/CMS.hpp"

#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace TestSupport;

TEST(CMSRevocationInformation, ReadsOCSPResponsesAndCRLs)
{
    const auto& ids = cmsTestIdentities();
    const auto at = utc(2024, 3, 1);
    OCSPResponseSpec ocsp;
    ocsp.signer = ids.ca;
    ocsp.producedAt = at;
    ocsp.responses = {OCSPSingleSpec{ids.rsa.der, ids.ca.der}};
    // The same time goes into the response and the CRL and is compared after parsing, which shows
    // that the entries were decoded and not just counted.
    ocsp.responses[0].thisUpdate = at;
    CRLSpec crl;
    crl.issuer = ids.ca;
    crl.thisUpdate = at;
    const Bytes response = makeOCSPResponse(ocsp);
    const Bytes list = makeCRL(crl);

    SignedDataSpec spec = detachedSignature(Bytes{1, 2, 3});
    spec.ocspResponses = {response};
    spec.crls = {list};
    const auto parsed = CMS::parse(makeSignedData(spec));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->embeddedOCSPs.size(), 1U);
    EXPECT_EQ(parsed->embeddedOCSPs[0].producedAt, at);
    ASSERT_EQ(parsed->embeddedCRLs.size(), 1U);
    EXPECT_EQ(parsed->embeddedCRLs[0].thisUpdate, at);

    // unreadable entries and otherRevInfo [2] are left out
    using ASN1::DER::constructed;
    using ASN1::DER::sequence;
    const auto tagged = [](std::uint32_t number, const std::vector<Bytes>& entries) {
        return constructed(ASN1::Identifier::contextSpecific(number), {sequence(entries)});
    };
    const Bytes garbage = sequence({ASN1::DER::integer(1)});
    // The tag decides the kind, not the position: [1] holds OCSP responses and [0] CRLs. Of
    // garbage, response, response two remain, so duplicates are kept; the CRL under [2] would make
    // the second count 2 if it were read.
    const auto value = ASN1::parse(sequence(
        {tagged(1, {garbage, response, response}), tagged(0, {list, garbage}), tagged(2, {list})}));
    const auto [responses, crls] = CMS::parseRevocationInfoArchival(*value);
    EXPECT_EQ(responses.size(), 2U);
    EXPECT_EQ(crls.size(), 1U);
    // A primitive node has no children to walk and gives two empty lists, not a failure.
    const auto primitive = CMS::parseRevocationInfoArchival(*ASN1::parse(ASN1::DER::null()));
    EXPECT_TRUE(primitive.first.empty() && primitive.second.empty());
}
