// The revision audit's work is bounded by its budget: an update that relocates many objects whose
// text runs to one distant "endobj" is read in linear time, and streams whose payloads overlap, so
// that each relocated object hashes most of the file, run the budget out.
#include "RevisionAuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ZodivevErov/RevisionAuditDetail.hpp"

using namespace RevisionAuditTest;
using ZodivevErov::PDFReader;
namespace detail = ZodivevErov::RevisionAudit::detail;

namespace {

// Overwrites with spaces the "endobj" after each header of the objects in [first, last), in
// every revision, so that each of them runs on to the "endobj" of object `last`. Offsets stay.
Bytes sharingOneEndobj(Bytes file, std::int64_t signedEnd, std::int64_t first, std::int64_t last)
{
    const auto shared = std::make_shared<const Bytes>(file);
    const auto blank = [&](const PDFReader& reader) {
        for (auto n = first; n < last; ++n) {
            const auto offset = static_cast<std::ptrdiff_t>(reader.locations.at(n).offset);
            const std::string keyword = "endobj";
            const auto at =
                std::search(file.begin() + offset, file.end(), keyword.begin(), keyword.end());
            std::fill_n(at, keyword.size(), ' ');
        }
    };
    blank(PDFReader::parse(shared, static_cast<std::size_t>(signedEnd)));
    blank(PDFReader::parse(shared));
    return file;
}

} // namespace

TEST(RevisionAuditBounds, ManyRelocatedObjectsSharingOneEndobj)
{
    constexpr std::int64_t first = 100;
    constexpr std::int64_t count = 100'000;
    auto pdf = Document().base();
    for (auto n = first; n < first + count; ++n)
        pdf.object(n, "<< /K " + std::to_string(n) + " >>");
    pdf.update();
    for (auto n = first; n < first + count; ++n)
        pdf.object(n, "<< /K " + std::to_string(n) + " >>");
    const auto file = pdf.build();
    const auto signedEnd = file.revisionEnds.front();
    const auto bytes = sharingOneEndobj(file.bytes, signedEnd, first, first + count - 1);
    EXPECT_EQ(audit(bytes, signedEnd).verdict, Verdict::allowed);
}

TEST(RevisionAuditBounds, OverlappingStreamsRunTheBudgetOut)
{
    // Each stream's /Length reaches over the streams after it into one large payload, in the
    // signed revision and again in the update, so every relocated stream hashes a megabyte.
    constexpr std::int64_t blob = 99;
    const Bytes large(std::size_t{1} << 20, 'x');
    const std::string overlapping = "<< /Length " + std::to_string(large.size()) + " >>\nstream";
    auto pdf = Document().base();
    for (int revision = 0; revision < 2; ++revision) {
        if (revision == 1) pdf.update();
        for (std::int64_t n = 40; n < 80; ++n)
            pdf.object(n, overlapping);
        pdf.stream(blob, "", large);
    }
    const auto file = pdf.build();
    const auto signedEnd = file.revisionEnds.front();
    // Viewers cut such streams differently from us: what follows the signed end says so first.
    EXPECT_EQ(audit(file.bytes, signedEnd).verdict, Verdict::disallowed);

    const auto shared = std::make_shared<const Bytes>(file.bytes);
    const auto signedReader = PDFReader::parse(shared, static_cast<std::size_t>(signedEnd));
    const auto latest = PDFReader::parse(shared);
    auto budget = detail::Budget::forFile(file.bytes.size());
    detail::ObjectValues signedValues(signedReader, budget);
    detail::ObjectValues latestValues(latest, budget);
    EXPECT_THROW(
        {
            const ZodivevErov::RevisionAudit::Roles roles(signedValues, 1);
            (void)detail::audit(roles, signedValues, latestValues);
        },
        detail::BudgetExhausted);
}
