/*
 * Holds the signed PDFs produced by appendSignature against independent programs: qpdf for the
 * file structure, pdfsig for the signatures and openssl for the CMS value. One test looks closely
 * at a single signature and its byte range; the other stacks four updates on plain and encrypted
 * files. Both pass the final bytes through check, which runs qpdf and pdfsig on one temporary
 * file.
 */
#include "Support/OpenSSLReference.hpp"
#include "Support/PdfsigReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

struct Checked {
    int qpdfExit = -1;
    std::vector<PdfsigSignature> pdfsig;
};

// The exit code is all that is kept of the qpdf run. The result holds no path, so it can be used
// after the directory object is gone.
Checked check(const Bytes& file)
{
    const TemporaryDirectory directory;
    const auto path = directory.path() / "signed.pdf";
    writeFile(path, file);
    return {runCommand("qpdf --check " + quoted(path) + " >/dev/null 2>&1").exitCode,
            pdfsigSignatures(path)};
}

TEST(TestSignedPDF, OneSignatureIsWhatQpdfPdfsigAndOpensslAccept)
{
    const auto base = unsignedPDF();
    const auto signed1 = appendSignature(base);
    // Signing appends an update, so the original bytes must come back unchanged as a prefix.
    EXPECT_TRUE(std::equal(base.begin(), base.end(), signed1.bytes.begin()));
    EXPECT_EQ(signed1.signedEnd, static_cast<std::int64_t>(signed1.bytes.size()));
    EXPECT_EQ(signed1.byteRange[1], signed1.contentsAt);
    // The gap left out of the signature is the hex string with its two angle brackets: 8192
    // reserved bytes take 16384 digits, which makes 16386 bytes in all.
    EXPECT_EQ(signed1.byteRange[2], signed1.contentsAt + 2 + 2 * 8192);

    // Comes after the layout checks, which need no outside program.
    if (!haveProgram("qpdf") || !haveProgram("pdfsig") || !haveProgram("openssl"))
        ZE_REFERENCE_MISSING("qpdf, pdfsig or openssl not installed");
    EXPECT_EQ(opensslVerifiesCMS(signed1.value, coveredBytes(signed1.bytes, signed1.byteRange)),
              true);
    const auto checked = check(signed1.bytes);
    EXPECT_EQ(checked.qpdfExit, 0);
    ASSERT_EQ(checked.pdfsig.size(), 1u);
    EXPECT_EQ(checked.pdfsig[0].validation, "Signature is Valid.");
    EXPECT_EQ(checked.pdfsig[0].totalDocument, true);
    EXPECT_EQ(checked.pdfsig[0].signedEnd, signed1.signedEnd);
}

// Signatures, a signed empty field, a raw X.509 signature and a document time stamp stack as
// updates over plain and encrypted files alike; each earlier one then covers a prefix.
TEST(TestSignedPDF, UpdatesStackOverPlainAndEncryptedFiles)
{
    if (!haveProgram("qpdf") || !haveProgram("pdfsig"))
        ZE_REFERENCE_MISSING("qpdf or pdfsig not installed");
    // The empty field goes in before the rewriting, so the encrypted variants have it too and the
    // second step can sign it.
    const auto plain = unsignedPDF({.emptySignatureField = "Approval"});
    const std::vector<std::pair<std::string, std::optional<Bytes>>> bases{
        {"plain", plain},
        {"AES-256", rewrittenByQpdf(plain, "--encrypt '' owner 256 --")},
        {"RC4-40", rewrittenByQpdf(plain, "--allow-weak-crypto --encrypt '' owner 40 --")},
    };
    for (const auto& [name, base] : bases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(base.has_value());
        // Each step signs the output of the one before, so the order matters: an earlier signature
        // ends where its own update ended, short of the final file.
        std::vector<SignedPDF> steps{appendSignature(*base, {.reason = "First"})};
        steps.push_back(appendSignature(steps.back().bytes, {.field = "Approval"}));
        steps.push_back(appendSignature(steps.back().bytes, {.kind = SignatureKind::rawX509}));
        steps.push_back(
            appendSignature(steps.back().bytes, {.kind = SignatureKind::documentTimeStamp}));
        const auto checked = check(steps.back().bytes);
        EXPECT_EQ(checked.qpdfExit, 0);
        ASSERT_EQ(checked.pdfsig.size(), steps.size());
        // Collected in a set, so the order in which pdfsig lists the signatures plays no part.
        std::set<std::int64_t> ends;
        for (const auto& listed : checked.pdfsig) {
            ASSERT_TRUE(listed.signedEnd.has_value());
            ends.insert(*listed.signedEnd);
        }
        for (const auto& step : steps)
            EXPECT_TRUE(ends.contains(step.signedEnd)) << step.signedEnd;
    }
}

} // namespace
