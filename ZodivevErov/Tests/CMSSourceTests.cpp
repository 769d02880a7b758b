/*
 * Checks how a signature source's optional abilities are discovered at run time and what its
 * results carry. Small fake sources return their own tag octet followed by the bytes they were
 * given, so a result shows which source ran and on what input. The tests reach them through
 * CMSSource, probe with dynamic_cast, and compare the plain CMS path with the fuller result path.
 * The shared material is constant; tests that change it work on a copy.
 */
#include "ZodivevErov/CMSSource.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace ZodivevErov;

namespace {

// The three lists hold different octets, so a field that is swapped or dropped changes the
// comparison.
const RevocationMaterial material{{{0x30, 0x01}}, {{0x30, 0x02}}, {{0x30, 0x03}}};

Bytes marked(std::uint8_t tag, ByteView signedBytes)
{
    Bytes out;
    out.reserve(1 + signedBytes.size());
    out.push_back(tag);
    out.insert(out.end(), signedBytes.begin(), signedBytes.end());
    return out;
}

struct PlainSource : CMSSource {
    Bytes detachedCMS(ByteView signedBytes) override { return marked(0xA0, signedBytes); }
};

struct ResultSource : SignatureResultSource {
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        return {marked(0xB0, signedBytes), material, true};
    }
};

struct CAdESSource : CAdESSignatureSource {
    Bytes detachedCMS(ByteView signedBytes) override { return marked(0xC0, signedBytes); }
};

struct ProvidingSource : CMSSource, RevocationProviding {
    Bytes detachedCMS(ByteView signedBytes) override { return marked(0xD0, signedBytes); }
    std::optional<RevocationMaterial> revocationMaterial() const override { return material; }
};

struct ReportingSource : CMSSource, TestPayloadReporting {
    Bytes detachedCMS(ByteView signedBytes) override { return marked(0xE0, signedBytes); }
    bool returnedTestPayload() const override { return true; }
};

// The qualified remote source's shape: a result with material and test flag besides.
struct ResultReportingSource : SignatureResultSource, RevocationProviding, TestPayloadReporting {
    // The result deliberately contradicts the two other interfaces: no material and false here,
    // material and true there. A caller that mixed them up would be noticed.
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        return {marked(0xB1, signedBytes), std::nullopt, false};
    }
    std::optional<RevocationMaterial> revocationMaterial() const override { return material; }
    bool returnedTestPayload() const override { return true; }
};

// Both refinements of CMSSource: one base, reached through either path.
struct ResultCAdESSource : SignatureResultSource, CAdESSignatureSource {
    // With two separate CMSSource bases the conversion to shared_ptr<CMSSource> in the tests would
    // be ambiguous and would not compile. This override is enough for detachedCMS as well, which
    // the table below expects to return the tag B2.
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        return {marked(0xB2, signedBytes), material, false};
    }
};

// The flags default to false, so a table row names just the abilities it expects, and the
// defaulted comparison also catches an ability that appears unasked.
struct Capabilities {
    bool result = false;
    bool cades = false;
    bool providing = false;
    bool reporting = false;
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

Capabilities probe(const std::shared_ptr<CMSSource>& source)
{
    // The casts to RevocationProviding and TestPayloadReporting go sideways from CMSSource to an
    // unrelated base. They work on the object's dynamic type, and a pointer cast gives null when
    // the interface is absent.
    return {dynamic_cast<SignatureResultSource*>(source.get()) != nullptr,
            dynamic_cast<CAdESSignatureSource*>(source.get()) != nullptr,
            dynamic_cast<RevocationProviding*>(source.get()) != nullptr,
            dynamic_cast<TestPayloadReporting*>(source.get()) != nullptr};
}

} // namespace

TEST(CMSSource, CapabilitiesAreFoundExactlyAsDeclared)
{
    struct Row {
        std::string name;
        std::shared_ptr<CMSSource> source;
        Capabilities expected;
        std::uint8_t cmsTag;
    };
    const Row rows[] = {
        {"plain", std::make_shared<PlainSource>(), {}, 0xA0},
        {"result", std::make_shared<ResultSource>(), {.result = true}, 0xB0},
        {"cades", std::make_shared<CAdESSource>(), {.cades = true}, 0xC0},
        {"providing", std::make_shared<ProvidingSource>(), {.providing = true}, 0xD0},
        {"reporting", std::make_shared<ReportingSource>(), {.reporting = true}, 0xE0},
        {"result+reporting",
         std::make_shared<ResultReportingSource>(),
         {.result = true, .providing = true, .reporting = true},
         0xB1},
        {"result+cades",
         std::make_shared<ResultCAdESSource>(),
         {.result = true, .cades = true},
         0xB2},
    };
    const Bytes signedBytes{1, 2, 3};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(probe(row.source), row.expected);
        // Sources that implement just detachedSignature are called through detachedCMS too. The
        // tag shows that the inherited version forwards to their own method and returns its CMS.
        EXPECT_EQ(row.source->detachedCMS(signedBytes), (Bytes{row.cmsTag, 1, 2, 3}));
    }
}

TEST(CMSSource, ResultSourceCarriesItsOwnMaterialAndFlag)
{
    std::shared_ptr<CMSSource> source = std::make_shared<ResultReportingSource>();
    const Bytes signedBytes{9};
    auto* result = dynamic_cast<SignatureResultSource*>(source.get());
    ASSERT_NE(result, nullptr);
    const auto signature = result->detachedSignature(signedBytes);
    // The side channels say otherwise; the result alone counts for such a source.
    EXPECT_EQ(signature, (DetachedSignature{{0xB1, 9}, std::nullopt, false}));

    std::shared_ptr<CMSSource> diamond = std::make_shared<ResultCAdESSource>();
    // A reference cast throws std::bad_cast on a missing interface, so the test would fail there
    // and not dereference null.
    EXPECT_EQ(dynamic_cast<SignatureResultSource&>(*diamond).detachedSignature(signedBytes),
              (DetachedSignature{{0xB2, 9}, material, false}));
}

TEST(CMSSource, DefaultDetachedCMSDropsMaterialAndFlag)
{
    ResultSource source;
    const Bytes signedBytes{7, 8};
    EXPECT_EQ(source.detachedSignature(signedBytes),
              (DetachedSignature{{0xB0, 7, 8}, material, true}));
    // A caller that knows just the base interface gets the bare CMS. The material and the true
    // flag, present in the comparison above, have no place in a Bytes result.
    CMSSource& asSource = source;
    EXPECT_EQ(asSource.detachedCMS(signedBytes), (Bytes{0xB0, 7, 8}));
}

TEST(CMSSource, WhatASourceThrowsPassesOnUnchanged)
{
    struct Failing : SignatureResultSource {
        DetachedSignature detachedSignature(ByteView) override
        {
            throw std::runtime_error("declined");
        }
    } failing;
    CMSSource& asSource = failing;
    EXPECT_THROW(
        {
            try {
                (void)asSource.detachedCMS(Bytes{});
            } catch (const std::runtime_error& error) {
                // The message is checked inside and the exception thrown on, so EXPECT_THROW still
                // sees it. Without the rethrow the outer check would report that nothing was
                // thrown.
                EXPECT_STREQ(error.what(), "declined");
                throw;
            }
        },
        std::runtime_error);
}

TEST(RevocationMaterial, ComparesFieldByFieldInOrder)
{
    // Both lists keep their size of one and just trade contents, so a comparison of sizes alone
    // would not notice. The next pair holds the same entries in a different order, which must
    // count as different too.
    RevocationMaterial swapped = material;
    std::swap(swapped.ocsp, swapped.crl);
    EXPECT_NE(swapped, material);
    RevocationMaterial reordered{{{0x30, 0x02}, {0x30, 0x01}}, {}, {}};
    RevocationMaterial ordered{{{0x30, 0x01}, {0x30, 0x02}}, {}, {}};
    EXPECT_NE(reordered, ordered);
    EXPECT_EQ(RevocationMaterial(material), material);
}
