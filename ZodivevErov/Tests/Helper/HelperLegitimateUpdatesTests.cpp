// What real signers append after a signature keeps it valid: our sealer (invisible, visible,
// into a prepared field), our security-store writer, our envelope writer and its slots signed
// in turn, and poppler's own signer, over classic, cross-reference-stream, hybrid and encrypted
// sources; and a third party's signed, encrypted file that we sign again.
#include "AlteredAfterSigning.hpp"
#include "BatonEnvelopeTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/PopplerSigner.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/SignedUpdates.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningClock.hpp"

using namespace AlteredAfterSigning;
using namespace TestSupport;
using namespace TestSupport::SignedUpdates;
using namespace ZodivevErov;

namespace {

struct Source {
    const char* name;
    std::optional<Bytes> bytes;
};

// The one-page document in each form a writer meets it; a form that needs qpdf is absent
// without it.
std::vector<Source> sources()
{
    const auto plain = document({});
    return {
        {"classic", plain},
        {"cross-reference stream", document({.form = TestPDF::XRefForm::stream})},
        {"hybrid", document({.form = TestPDF::XRefForm::hybrid})},
        {"object streams", rewrittenByQpdf(plain, "--object-streams=generate")},
        {"AES-128", rewrittenByQpdf(plain, "--encrypt '' owner 128 --use-aes=y --")},
        {"AES-256", rewrittenByQpdf(plain, "--encrypt '' owner 256 --")},
    };
}

class LegitimateUpdates : public testing::Test {
protected:
    // Our sealer's signature, visible on the page or invisible, into a new field or the named one.
    [[nodiscard]] Bytes sealed(const Bytes& file, bool visible,
                               const std::optional<std::string>& field = std::nullopt) const
    {
        std::optional<PAdESSealer::VisibleSignature> picture;
        if (visible) {
            const auto mark = Image::make(1, 1, {0xFF000000});
            picture.emplace(*mark, 0, Rect{400, field == "B" ? 200.0 : 20.0, 150, 50});
        }
        return PAdESSealer(8192, SealKind::signature)
            .sign(std::make_shared<const Bytes>(file), signer_, picture, field, false, std::nullopt,
                  false);
    }

    [[nodiscard]] static Bytes withStore(const Bytes& file)
    {
        const auto& identities = cmsTestIdentities();
        return DSSAppender::appendDSS(std::make_shared<const Bytes>(file),
                                      {identities.rsa.der, identities.ca.der}, {}, {});
    }

    // The envelope of A and B prepared over the source by our writer.
    [[nodiscard]] static Bytes envelopeOver(const Bytes& source)
    {
        const auto slot = [](std::int64_t index, std::string name, double y) {
            return BatonSlot(index, std::move(name), "Signer", std::nullopt, std::nullopt,
                             std::nullopt, 0, BatonRect(10, y, 100, 50), std::nullopt);
        };
        return BatonEnvelope::prepare(std::make_shared<const Bytes>(source),
                                      BatonTest::envelope({slot(0, "A", 20), slot(1, "B", 100)}));
    }

    const SigningClock::Override clock_{utc(2024, 3, 1, 12)};
    const std::shared_ptr<CMSSource> signer_ = std::make_shared<OpenSSLCMSSource>();
};

} // namespace

TEST_F(LegitimateUpdates, OurWritersOnEverySource)
{
    for (const auto& source : sources()) {
        SCOPED_TRACE(source.name);
        if (!source.bytes) ZE_REFERENCE_MISSING("qpdf is not installed");
        const auto signed1 = sealed(*source.bytes, false);
        const auto envelope = envelopeOver(*source.bytes);
        const auto slotA = sealed(envelope, true, "A");
        const std::vector<Row> rows{
            {"a second signature, visible", sealed(signed1, true), Integrity::valid},
            {"the security store, then a time stamp",
             appendSignature(withStore(signed1), {.kind = SignatureKind::documentTimeStamp}).bytes,
             Integrity::valid},
            {"envelope slots signed in turn", sealed(slotA, false, "B"), Integrity::valid},
        };
        for (const auto& row : rows)
            check(row);
    }
}

TEST_F(LegitimateUpdates, PopplersSignerAfterOurs)
{
    const auto* poppler = popplerSigner();
    if (poppler == nullptr) return;
    const std::string formEntries =
        " /AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
    std::vector<Source> shapes = sources();
    shapes.push_back({"a form with resources", document({.catalogEntries = formEntries})});
    for (const auto& source : shapes) {
        SCOPED_TRACE(source.name);
        if (!source.bytes) ZE_REFERENCE_MISSING("qpdf is not installed");
        const auto signed2 = poppler->addSignature(sealed(*source.bytes, false));
        ASSERT_TRUE(signed2);
        check({"poppler's signature after ours", *signed2, Integrity::valid});
    }
}

TEST_F(LegitimateUpdates, AThirdPartysEncryptedSignedFile)
{
    const auto path = sharedPath("corpus/pdfjs/issue17069.pdf");
    if (!path) ZE_REFERENCE_MISSING("corpus/pdfjs/issue17069.pdf");
    const auto file = readFile(*path);
    const auto before = judged(file);
    ASSERT_EQ(before.signatures.size(), 1u);
    const auto integrity = before.signatures.front().integrity();
    const auto after = judged(sealed(file, false));
    ASSERT_EQ(after.signatures.size(), 2u);
    // Our signature changes nothing about the earlier one's.
    EXPECT_EQ(after.signatures.front().integrity(), integrity);
    EXPECT_EQ(after.signatures.back().integrity(), Integrity::valid);
}
