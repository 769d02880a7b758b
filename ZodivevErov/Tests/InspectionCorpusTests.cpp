// Every signed file of the shared corpus inspected whole, signature by signature beside what
// pdfsig and mutool say of it (PEER-VERDICTS.tsv), paired with pdfsig's signatures by where
// their signed bytes end.
#include "ZodivevErov/SignatureInspector.hpp"

#include "Support/PdfsigReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector;
using namespace TestSupport;

namespace {

// Where our integrity and pdfsig's digest verdict differ on purpose, by file.
const std::map<std::string, std::string> knownDifferences = {
    {"pdfjs/signed_verified.pdf",
     "pdfsig takes the digest algorithm from the SignedData's digestAlgorithms set, we take the "
     "SignerInfo's, over which the signature verifies"},
};

// One table row. The order of `pdfsig` matters, because its entry i is taken as the verdict on
// signature i of a fresh pdfsig run.
struct PeerRow {
    std::string path;
    std::vector<std::string> pdfsig; // validations, in pdfsig's order
    std::vector<std::string> mutool; // mutool sign -v, in its order
};

// Cuts a column at each '|' and trims spaces, so "Signature is Valid. | Digest Mismatch." gives
// two entries. Parts that are empty or only spaces are left out.
std::vector<std::string> split(const std::string& column)
{
    std::vector<std::string> parts;
    std::stringstream in(column);
    for (std::string part; std::getline(in, part, '|');) {
        const auto first = part.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        parts.push_back(part.substr(first, part.find_last_not_of(' ') - first + 1));
    }
    return parts;
}

std::vector<PeerRow> peerRows(const std::filesystem::path& table)
{
    std::ifstream in(table);
    std::vector<PeerRow> rows;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string column; std::getline(fields, column, '\t');)
            columns.push_back(column);
        // Skips lines that are not about a PDF file or are too short for columns[4], which is read
        // below.
        if (columns.size() < 5 || !columns[0].ends_with(".pdf")) continue;
        // A count of "0" gives an empty list whatever text the verdict column holds, so that text
        // is not taken for a signature's verdict.
        rows.push_back({columns[0],
                        columns[1] == "0" ? std::vector<std::string>{} : split(columns[2]),
                        split(columns[4])});
    }
    return rows;
}

// The text printed for one of our signatures. It includes the signed end, since that is what the
// pairing goes by.
std::string describe(const SignatureInfo& signature)
{
    const auto end = signature.signedEndOffset();
    return std::string(rawValue(signature.integrity())) + " (" +
           (signature.subFilter().empty() ? "no sub-filter" : signature.subFilter()) +
           ", signed end " + (end ? std::to_string(*end) : "none") + ")";
}

} // namespace

// pdfsig's "Signature is Valid." means our integrity is not invalid, and "Digest Mismatch."
// means it is; entries either side leaves unpaired are reported, not failed. The table is
// printed as it is checked.
TEST(InspectionCorpus, AgreesWithPdfsigOnEverySignedFile)
{
    const auto table = sharedPath("corpus/PEER-VERDICTS.tsv");
    if (!table || !haveProgram("pdfsig")) ZE_REFERENCE_MISSING("corpus or pdfsig not present");
    // Counts only the signatures whose verdict was really checked, so that the last line fails a
    // run that compared nothing.
    int compared = 0;
    for (const auto& row : peerRows(*table)) {
        SCOPED_TRACE(row.path);
        const auto path = sharedPath("corpus/" + row.path);
        if (!referencePresent(path.has_value(), "corpus/" + row.path + " not present")) continue;
        const auto ours = inspect(std::make_shared<const Bytes>(readFile(*path)));
        // A file in which neither side finds a signature has nothing to pair. If only one side is
        // empty, the row goes on and is reported.
        if (ours.empty() && row.pdfsig.empty()) continue;

        const auto listed = pdfsigSignatures(*path);
        // Verdicts are matched to the fresh listing by position, so a different count would put
        // them beside the wrong signatures. This also guards row.pdfsig[i] below.
        ASSERT_EQ(listed.size(), row.pdfsig.size()) << "pdfsig no longer lists what the table did";
        std::cout << row.path << "\n";
        std::vector<bool> paired(ours.size(), false);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const auto& verdict = row.pdfsig[i];
            std::size_t k = 0;
            // Takes the first of our signatures that is still free and ends its signed bytes at
            // the same offset, so two with the same end pair one to one. Without an end from
            // pdfsig nothing matches and k stops at ours.size(), meaning unpaired.
            while (k < ours.size() && (paired[k] || !listed[i].signedEnd ||
                                       ours[k].signedEndOffset() != listed[i].signedEnd)) {
                ++k;
            }
            std::cout << "  pdfsig #" << i + 1 << " " << verdict << " | ours "
                      << (k < ours.size() ? describe(ours[k]) : "unpaired") << "\n";
            if (k == ours.size()) continue;
            paired[k] = true;
            // The lookup comes after the pairing, so the signature is not also listed as ours
            // only. It covers every paired signature of the file, and none of them counts as
            // compared.
            const auto known = knownDifferences.find(row.path);
            if (known != knownDifferences.end()) {
                std::cout << "    known difference: " << known->second << "\n";
                continue;
            }
            // Any integrity other than invalid agrees with a valid verdict. Verdicts other than
            // these two are printed but not judged.
            if (verdict == "Signature is Valid.") {
                EXPECT_NE(ours[k].integrity(), Integrity::invalid) << "pdfsig #" << i + 1;
                ++compared;
            } else if (verdict == "Digest Mismatch.") {
                EXPECT_EQ(ours[k].integrity(), Integrity::invalid) << "pdfsig #" << i + 1;
                ++compared;
            }
        }
        for (std::size_t k = 0; k < ours.size(); ++k) {
            if (!paired[k]) std::cout << "  ours only: " << describe(ours[k]) << "\n";
        }
        for (const auto& verdict : row.mutool)
            std::cout << "  mutool: " << verdict << "\n";
    }
    EXPECT_GT(compared, 0);
}
