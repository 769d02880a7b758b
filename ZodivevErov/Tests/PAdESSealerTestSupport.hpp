#pragma once

// What the sealer's tests share: reading a sealed file's newest signature, the checks every
// sealed fixture must pass, and small one-page sources.

#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Support/OpenSSLReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"

namespace SealerTests {

using namespace ZodivevErov;
using namespace TestSupport;

inline std::string text(ByteView bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The newest signature dictionary's byte range and the CMS in its /Contents.
struct Embedded {
    Bytes covered;
    Bytes cms;
};

inline Embedded embedded(const Bytes& file)
{
    const std::string all = text(file);
    const auto at = all.rfind("/ByteRange [") + 12;
    long long a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(std::sscanf(all.c_str() + at, "%lld %lld %lld %lld", &a, &b, &c, &d), 4);
    Embedded result;
    result.covered.assign(file.begin() + a, file.begin() + a + b);
    result.covered.insert(result.covered.end(), file.begin() + c, file.begin() + c + d);
    const std::string hex =
        all.substr(static_cast<std::size_t>(b) + 1, static_cast<std::size_t>(c - b - 2));
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        result.cms.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    result.cms.assign(SignedCMS::trimmedToOuterLength(result.cms).begin(),
                      SignedCMS::trimmedToOuterLength(result.cms).end());
    return result;
}

// What every sealed fixture must show: the source as an unchanged prefix, and a newest
// signature that qpdf, pdfsig, openssl and our own reader accept over its byte range. qpdf
// warns (exit 3) about the damage of a repaired source, which the update keeps as it was.
inline void expectSoundSeal(const Bytes& source, const Bytes& sealed, bool damagedSource = false)
{
    ASSERT_GT(sealed.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), sealed.begin()));
    const Embedded newest = embedded(sealed);
    EXPECT_EQ(SignedCMS::covers(newest.cms, newest.covered, "adbe.pkcs7.detached", {}), true);
    // Our own inspection finds every signature intact, the newest covering the whole file.
    const auto inspected = SignatureInspector::inspect(ByteView(sealed));
    ASSERT_FALSE(inspected.empty());
    for (const auto& info : inspected)
        EXPECT_EQ(info.integrity(), SignatureInspector::Integrity::valid) << info.subFilter();
    EXPECT_TRUE(inspected.back().technicalDetails().byteRangeCoversFullFile);

    if (!haveProgram("qpdf") || !haveProgram("pdfsig") || !haveProgram("openssl"))
        ZE_REFERENCE_MISSING("qpdf, pdfsig or openssl not installed");
    EXPECT_EQ(opensslVerifiesCMS(newest.cms, newest.covered), true);
    const TemporaryDirectory directory;
    const auto path = directory.path() / "sealed.pdf";
    writeFile(path, sealed);
    const auto check = runCommand("qpdf --check " + quoted(path) + " 2>&1");
    EXPECT_EQ(check.exitCode, damagedSource ? 3 : 0) << check.output;
    const auto verdict = runCommand("pdfsig -nocert -no-ocsp " + quoted(path) + " 2>&1");
    const std::string& out = verdict.output;
    const auto last = out.rfind("Signature #");
    ASSERT_NE(last, std::string::npos) << out;
    const std::string newestVerdict = out.substr(last);
    EXPECT_NE(newestVerdict.find("Signature Validation: Signature is Valid."), std::string::npos)
        << out;
    EXPECT_NE(newestVerdict.find("Total document signed"), std::string::npos) << out;
    // Every earlier signature now covers a part of the file only.
    if (const auto first = out.find("Signature #"); first != last) {
        EXPECT_NE(out.substr(first, last - first).find("Not total document signed"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(out.find("Certificate is Trusted"), std::string::npos) << out;
}

inline Bytes withoutForm()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
        .build()
        .bytes;
}

class SealerTest : public testing::Test {
protected:
    const SigningClock::Override clock_{utc(2024, 3, 1, 12)};
    const std::shared_ptr<CMSSource> signer_ = std::make_shared<OpenSSLCMSSource>();
};

// A one-page document whose catalog, page and further objects are given; object 1 is the
// catalog, 2 the page tree, 3 the page.
struct Shape {
    const char* name;
    std::string catalogEntries;
    std::string pageEntries;
    std::vector<std::pair<std::int64_t, std::string>> objects;
    std::optional<std::string> target;
    std::vector<std::string> expected; // in the update
    bool streamSections = false;
};

inline Bytes shapedSource(const Shape& shape)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R" + shape.catalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + shape.pageEntries + " >>");
    for (const auto& [number, body] : shape.objects)
        pdf.object(number, body);
    pdf.trailer("/Root 1 0 R /ID [<00112233><44556677>]");
    if (shape.streamSections) pdf.xref(TestPDF::XRefForm::stream);
    return pdf.build().bytes;
}

} // namespace SealerTests
