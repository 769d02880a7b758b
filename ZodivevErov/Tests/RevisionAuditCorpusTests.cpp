// The revision audit over the multi-revision signed files of the shared corpus, read in place.
// Each signature ends where poppler's pdfsig says its second signed range ends. Where the corpus's
// MANIFEST states what the source project expects, the row agrees with it or names the rule that
// decides the difference; elsewhere the row pins our verdict.
#include "RevisionAuditTestSupport.hpp"
#include "Support/References.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace RevisionAuditTest;

namespace {

// Both are needed: the files come from the corpus and the end of each signature from pdfsig, so
// one without the other leaves nothing to audit. The corpus is looked up first, and when it is
// absent the program is not searched for.
bool haveReferences()
{
    return TestSupport::sharedPath("corpus") && TestSupport::haveProgram("pdfsig");
}

// The end of each signature's second signed range, in pdfsig's order; absent for a signature
// whose ranges pdfsig does not list as two.
std::vector<std::optional<std::int64_t>> signedEnds(const std::filesystem::path& path)
{
    // Only the listed ranges matter here, so certificate validation and the online revocation
    // check are switched off, and the result depends on neither trust settings nor the network.
    // The exit code is not looked at: a run that prints no signatures yields an empty list, which
    // the caller's size check turns into a failure.
    const auto output = TestSupport::runCommand("pdfsig -nocert -no-ocsp " +
                                                TestSupport::quoted(path) + " 2>/dev/null")
                            .output;
    std::vector<std::optional<std::int64_t>> ends;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A signature gets its slot as soon as its heading appears, before its ranges are known.
        // One without two ranges stays an empty entry, so the signatures after it keep their
        // places, which the lookup by number relies on.
        if (line.rfind("Signature #", 0) == 0) ends.emplace_back();
        // "  - Signed Ranges: [0 - 690], [6692 - 7092]": the number after the second " - ".
        const auto ranges = line.find("Signed Ranges: [");
        // The search begins at the label, so it finds the join between two ranges. When the label
        // is missing the start is npos, and this result is npos too.
        const auto second = line.find("], [", ranges);
        // A ranges line before the first heading has no slot to fill and is skipped; a line with a
        // single range has no join and leaves its slot empty.
        if (ends.empty() || ranges == std::string::npos || second == std::string::npos) continue;
        const auto dash = line.find(" - ", second);
        if (dash == std::string::npos) continue;
        // In the example above, searching from the join passes over the dashes of the indent and
        // of the first range and stops between 6692 and 7092. Three characters on, the text is
        // "7092]"; stoll reads the digits, stops at the bracket and gives 7092.
        ends.back() = std::stoll(line.substr(dash + 3));
    }
    return ends;
}

// One row judges one signature, so a file signed twice needs two rows to have both checked. The
// path is relative to the corpus directory.
struct Row {
    const char* file;
    // This need not be the signing order: in minimal-two-fields-signed-twice.pdf number 1 is
    // signed to the end, while number 2 is the earlier signature.
    int signature; // pdfsig's number, from 1
    Verdict verdict;
    // The MANIFEST's expectation and, where ours differs, the rule that decides it.
    const char* note;
};

} // namespace

TEST(RevisionAuditCorpus, MultiRevisionSignedFiles)
{
    if (!haveReferences()) ZE_REFERENCE_MISSING("no shared corpus or pdfsig");
    using enum Verdict;
    // A signature that runs to the end of its file has nothing after it to judge, hence allowed.
    // Undetermined marks signed bytes that do not read as a revision, which leaves nothing to
    // compare the later state with; disallowed means that the signed revision was read and a later
    // change broke a rule.
    const Row rows[] = {
        {"pyhanko/coverage-anomalies/tail-uncovered.pdf", 1, undetermined,
         "MANIFEST: intact, coverage from the start only; the signed bytes end before any "
         "startxref, and a signed revision that does not read is undetermined"},
        {"pyhanko/coverage-anomalies/signature-gap-too-big.pdf", 1, undetermined,
         "MANIFEST: intact, unclear coverage; the signed bytes end before any startxref: "
         "undetermined"},
        {"pyhanko/coverage-anomalies/weird-byterange.pdf", 1, undetermined,
         "MANIFEST: unclear coverage; 50 signed bytes do not read as a revision: undetermined"},
        {"pyhanko/form-update-override-appearance-stream.pdf", 1, disallowed,
         "MANIFEST: form filling allowed; ours is stricter: signing the empty field rewrites its "
         "existing appearance stream, and an existing object outside the listed roles may not "
         "change"},
        {"pyhanko/form-update-override-appearance-stream.pdf", 2, allowed, "signed to the end"},
        {"pyhanko/form-update-original-ap-type-wrong.pdf", 1, allowed,
         "MANIFEST: form filling allowed; agrees"},
        {"pyhanko/form-update-original-ap-type-wrong.pdf", 2, allowed, "signed to the end"},
        {"pyhanko/form-update-override-appearance-stream-sneaky.pdf", 1, disallowed,
         "MANIFEST: disallowed (shared appearance stream clobbered); agrees"},
        {"pyhanko/form-update-override-appearance-stream-sneaky.pdf", 2, allowed,
         "signed to the end"},
        {"pyhanko/form-update-ap-indirect-sneaky-trailer.pdf", 1, allowed,
         "MANIFEST: disallowed; ours allows it: the update only fills /V and /AP of a signature "
         "field that was empty, which is allowed, and trailer entries other than /Root are not "
         "compared (the stray /FooBar names the old appearance but changes nothing shown)"},
        {"pyhanko/form-update-ap-indirect-sneaky-trailer.pdf", 2, allowed, "signed to the end"},
        {"pyhanko/extensions-update-indirect.pdf", 1, disallowed,
         "MANIFEST: form filling allowed; ours is stricter: /Extensions may change as a catalog "
         "entry, but the indirect /Extensions dictionary it names is an existing object outside "
         "the listed roles"},
        {"pyhanko/extensions-update-indirect.pdf", 2, allowed, "signed to the end"},
        {"pyhanko/extensions-indirect-not-all-paths.pdf", 1, disallowed,
         "MANIFEST: disallowed; agrees"},
        {"pyhanko/extensions-indirect-not-all-paths.pdf", 2, allowed, "signed to the end"},
        {"pyhanko/minimal-two-fields-signed-twice.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/minimal-two-fields-signed-twice.pdf", 2, allowed,
         "MANIFEST: the first signature form filling (allowed); agrees"},
        {"pyhanko/minimal-signed-twice-second-created.pdf", 1, allowed,
         "MANIFEST: the first signature form filling (allowed), second field created on the fly; "
         "agrees"},
        {"pyhanko/minimal-signed-twice-second-created.pdf", 2, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/certified-with-indirect-refs-in-dir.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/pades-lta-dss-indirect-arrs-test.pdf", 1, allowed,
         "MANIFEST: re-signing keeps both valid; agrees (DSS with indirect arrays)"},
        {"pyhanko/pades-lta-dss-indirect-arrs-test.pdf", 2, allowed,
         "MANIFEST: re-signing keeps both valid; agrees (DSS with indirect arrays)"},
        {"pyhanko/sig-with-ski-sid.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/sig-no-signed-attrs.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/pdf-sig-with-econtent.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pyhanko/ed448-shake256-nolen.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"qpdf/digitally-signed.pdf", 1, allowed, "no expectation on changes; signed to the end"},
        {"pdfjs/xfa_filled_imm1344e.pdf", 1, undetermined,
         "no expectation; the signed bytes end inside the first revision, before its startxref: "
         "undetermined"},
        {"node-signpdf/resources/incrementally_signed.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"node-signpdf/resources/signed-twice.pdf", 1, allowed,
         "no expectation on changes; pinned: later revisions add a signature or validation "
         "material"},
        {"node-signpdf/resources/signed-twice.pdf", 2, allowed,
         "no expectation on changes; signed to the end"},
        {"node-signpdf/resources/signed-once.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pdfcpu/pkg/samples/signatures/ETSI.CAdES.detached/testPAdES_BLTA.pdf", 1, allowed,
         "no expectation on changes; pinned: later revisions add a signature or validation "
         "material"},
        {"pdfcpu/pkg/samples/signatures/ETSI.CAdES.detached/testPAdES_BLTA.pdf", 2, allowed,
         "no expectation on changes; signed to the end"},
        {"pdfcpu/pkg/samples/signatures/ETSI.CAdES.detached/testPAdES_BB.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"pdfcpu/pkg/samples/signatures/ETSI.CAdES.detached/testPAdES_BLT.pdf", 1, allowed,
         "no expectation on changes; pinned: later revisions add a signature or validation "
         "material"},
        {"pdfcpu/pkg/samples/signatures/adbe.pkcs7.detached/sample1.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
        {"digitorus-pdfsign/testfiles/testfile30.pdf", 1, allowed,
         "no expectation on changes; signed to the end"},
    };
    for (const auto& row : rows) {
        // The rows share the same assertions, so the trace is what tells which file and signature
        // failed, and its note gives the reason for the expected verdict.
        SCOPED_TRACE(std::string(row.file) + " #" + std::to_string(row.signature) + ": " +
                     row.note);
        const auto path = TestSupport::sharedPath("corpus/" + std::string(row.file));
        // A failed ASSERT leaves the whole test, so the rows after a missing file are not run,
        // whereas a wrong verdict below is recorded and the loop goes on.
        ASSERT_TRUE(path);
        const auto ends = signedEnds(*path);
        ASSERT_GE(ends.size(), static_cast<std::size_t>(row.signature));
        // Numbers start at 1 and the list at 0, so signature 2 is entry 1. The size check above
        // must come first.
        const auto end = ends[static_cast<std::size_t>(row.signature - 1)];
        ASSERT_TRUE(end);
        EXPECT_EQ(audit(TestSupport::readFile(*path), *end).verdict, row.verdict);
    }
}
