// An envelope prepared on a document that is signed already draws its slots over the signed
// page: each slot's dashed box is a change the earlier signatures do not allow.
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "BatonEnvelopeTestSupport.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

using namespace ZodivevErov;

TEST(BatonPrepareOverSignatures, SlotsChangeEarlierSignatures)
{
    const char* const files[] = {
        "corpus/pdfcpu/pkg/samples/signatures/ETSI.CAdES.detached/testPAdES_BB.pdf",
        "corpus/pyhanko/pdf-sig-with-econtent.pdf",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto path = TestSupport::sharedPath(file);
        if (!path) ZE_REFERENCE_MISSING(std::string("no ") + file);
        const auto source = std::make_shared<const Bytes>(TestSupport::readFile(*path));
        const auto before = SignatureInspector::inspect(ByteView(*source));
        // One valid signature beforehand is the baseline: without it, a changedLater result at the
        // end could come from the sample itself and not from prepare.
        ASSERT_EQ(before.size(), 1U);
        ASSERT_EQ(before.front().integrity(), SignatureInspector::Integrity::valid);

        const Bytes prepared = BatonEnvelope::prepare(
            source,
            BatonTest::envelope({BatonTest::slot(0, "Baton A"), BatonTest::slot(1, "Baton B")}));
        // Skips the source's own bytes and keeps what prepare added after them, so a /PieceInfo or
        // a signature field that the sample had already cannot satisfy the searches below.
        const std::string update(prepared.begin() + static_cast<std::ptrdiff_t>(source->size()),
                                 prepared.end());
        EXPECT_NE(update.find("/PieceInfo"), std::string::npos);
        EXPECT_NE(update.find("/FT /Sig /T (Baton B)"), std::string::npos);
        const auto after = SignatureInspector::inspect(ByteView(prepared));
        ASSERT_EQ(after.size(), 1U);
        // The count stays at one because the new slots are unsigned fields, not signatures. The
        // old signature turns from valid to changedLater, not invalid: its signed bytes still
        // stand, and the drawn slots come after them.
        EXPECT_EQ(after.front().integrity(), SignatureInspector::Integrity::changedLater);
    }
}
