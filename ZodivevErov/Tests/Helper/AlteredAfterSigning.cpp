/*
 * Runs one crafted PDF through signature inspection and helper classification, then compares both
 * with what the row expects. The check first settles integrity, trust, verdict and helper status,
 * and then asks an external viewer whether the file really shows the change. The pixel comparisons
 * need the end of the first signed revision, which is read straight from the file's text. All rows
 * share one trust context.
 */
#include "AlteredAfterSigning.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "Helper/Shared/HelperPDFScannerDetail.hpp"
#include "Support/PopplerText.hpp"
#include "Support/SignedUpdates.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestTrustScenario.hpp"
#include "Support/ViewerWitness.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PDFReader.hpp"

namespace AlteredAfterSigning {

namespace {

namespace SignatureInspector = ZodivevErov::SignatureInspector;
using Helper::HelperPDFStatus;
using SignatureInspector::QualificationVerdict;
using TrustKind = SignatureInspector::TrustStatus::Kind;

// Built on the first call and kept until the program ends, so the returned reference stays usable.
// Because the CA is listed here, an untrusted issuer in a changed row cannot come from a CA
// missing from the list.
const ZodivevErov::TrustContext& listedTestCA()
{
    static const ZodivevErov::TrustContext trust = TestSupport::trustContext(
        {{TestSupport::cmsTestIdentities().ca.der, ZodivevErov::TrustAnchorRegime::zertes, "CH",
          "Test Provider", ZodivevErov::TrustAnchorServiceKind::qca}},
        {TestSupport::cmsTestIdentities().ca.der});
    return trust;
}

// Where the first signature's byte range ends: the revision it signed. The rows' files hold
// their first signature dictionary before any other.
std::int64_t firstSignedEnd(const Bytes& file)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto key = text.find("/ByteRange");
    const auto open = text.find('[', key);
    // Searching from npos finds nothing, so a missing key also leaves the bracket unfound. The
    // result 0 means that no range could be read.
    if (key == std::string_view::npos || open == std::string_view::npos) return 0;
    std::int64_t numbers[4] = {};
    std::size_t at = open + 1;
    for (auto& number : numbers) {
        // from_chars does not skip leading spaces, so they are stepped over before each number.
        while (at < text.size() && text[at] == ' ')
            ++at;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), number);
        if (error != std::errc()) return 0;
        at = static_cast<std::size_t>(end - text.data());
    }
    // The third number is the offset of the second signed part and the fourth its length: [0 840
    // 960 240] ends at 960 + 240 = 1200.
    return numbers[2] + numbers[3];
}

// A viewer call that returns no value checks nothing, so the row then rests on the library's and
// the helper's results alone.
void witness(const Row& row)
{
    using TestSupport::SignedUpdates::alteredAmount;
    switch (row.witness) {
    case Witness::none: return;
    case Witness::popplerText:
        if (const auto text = TestSupport::popplerText(row.file)) {
            EXPECT_NE(text->find(alteredAmount), std::string::npos) << *text;
        }
        return;
    case Witness::mupdfText:
        if (const auto text = TestSupport::mupdfText(row.file)) {
            EXPECT_NE(text->find(alteredAmount), std::string::npos) << *text;
        }
        return;
    case Witness::popplerPrintedText:
        if (const auto text = TestSupport::popplerPrintedText(row.file)) {
            EXPECT_NE(text->find(alteredAmount), std::string::npos) << *text;
        }
        return;
    case Witness::popplerPixels:
    // Both pixel witnesses leave the switch for the shared comparison below, since they alone need
    // the signed revision's end.
    case Witness::mupdfPixels: break;
    }
    const auto end = firstSignedEnd(row.file);
    // Stops a failed byte range read from being passed on as an empty revision.
    ASSERT_GT(end, 0);
    const auto otherwise = row.witness == Witness::popplerPixels
                               ? TestSupport::popplerDrawsOtherwise(row.file, end)
                               : TestSupport::mupdfDrawsOtherwise(row.file, end);
    if (otherwise) {
        EXPECT_TRUE(*otherwise) << "the viewer draws the signed revision unchanged";
    }
}

} // namespace

Judged judged(const Bytes& file)
{
    const auto shared = std::make_shared<const Bytes>(file);
    const auto report = SignatureInspector::inspectReport(shared, listedTestCA());
    // The envelope reads the signatures found by the report, and the classification needs both,
    // which fixes the order of these calls. The span only borrows the report's list, so the report
    // must outlive its use.
    const auto envelope = ZodivevErov::BatonEnvelope::inspect(
        shared, std::span<const SignatureInspector::SignatureInfo>(report.signatures));
    return {report.signatures, Helper::HelperPDFScanner::detail::classify(report, envelope)};
}

void check(const Row& row)
{
    SCOPED_TRACE(row.name);
    const auto result = judged(row.file);
    // Ends the check here, because front() on an empty list is undefined.
    ASSERT_FALSE(result.signatures.empty());
    const auto& first = result.signatures.front();
    EXPECT_EQ(first.integrity(), row.expected);
    if (row.expected == Integrity::valid) {
        // An update may have appended further signatures, and those must hold as well.
        for (const auto& signature : result.signatures)
            EXPECT_EQ(signature.integrity(), Integrity::valid);
        EXPECT_FALSE(
            std::holds_alternative<HelperPDFStatus::Tampered>(result.inspection.status.value));
        EXPECT_FALSE(
            std::holds_alternative<HelperPDFStatus::Unsigned>(result.inspection.status.value));
    } else {
        EXPECT_EQ(first.trust().kind(), TrustKind::untrustedIssuer);
        EXPECT_EQ(first.verdict(), QualificationVerdict::invalid);
        const auto* tampered =
            std::get_if<HelperPDFStatus::Tampered>(&result.inspection.status.value);
        // A different status ends the check before the pointer is read; the witness is then not
        // asked either.
        ASSERT_NE(tampered, nullptr);
        EXPECT_EQ(tampered->reason, row.expected == Integrity::changedLater
                                        ? "This document was changed after signing"
                                        : "This signature could not be checked.");
    }
    // Asked for valid rows too, where the default witness none returns at once.
    witness(row);
}

} // namespace AlteredAfterSigning
