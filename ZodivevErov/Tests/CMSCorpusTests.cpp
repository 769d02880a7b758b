#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

// A signature dictionary found by a plain byte scan: an object holding /ByteRange, with its
// /Contents hex string, its sub-filter and the bytes its ranges cover.
struct CorpusSignature {
    Bytes contents;
    Bytes coveredBytes;
    std::string subFilter;
    bool usageRights = false; // a /UR3 signature, which pdfsig does not list
};

// The bytes named by the (offset, length) pairs of a /ByteRange array, clipped to the file.
Bytes coveredBytes(const Bytes& file, std::string_view array)
{
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at < array.size();) {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(array.data() + at, array.data() + array.size(), value);
        if (error == std::errc()) {
            numbers.push_back(value);
            at = static_cast<std::size_t>(end - array.data());
        } else {
            ++at;
        }
    }
    Bytes covered;
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        const std::uint64_t offset = std::min<std::uint64_t>(numbers[i], file.size());
        const std::uint64_t length = std::min<std::uint64_t>(numbers[i + 1], file.size() - offset);
        covered.insert(covered.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return covered;
}

std::vector<CorpusSignature> signatureDictionaries(const Bytes& file)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::vector<CorpusSignature> found;
    for (auto at = text.find("/ByteRange"); at != std::string_view::npos;
         at = text.find("/ByteRange", at + 1)) {
        const auto begin = text.rfind(" obj", at);
        const auto end = text.find("endobj", at);
        if (begin == std::string_view::npos || end == std::string_view::npos) continue;
        const auto object = text.substr(begin, end - begin);
        const auto contents = object.find("/Contents");
        const auto open = object.find_first_not_of(" \t\r\n", contents + 9);
        if (contents == std::string_view::npos || open == std::string_view::npos ||
            object[open] != '<') {
            continue;
        }
        CorpusSignature signature;
        signature.contents =
            PDFCrypt::hexBytes(object.substr(open + 1, object.find('>', open) - open - 1));
        const auto arrayStart = text.find('[', at);
        signature.coveredBytes =
            coveredBytes(file, text.substr(arrayStart, text.find(']', arrayStart) - arrayStart));
        if (const auto name = object.find("/SubFilter"); name != std::string_view::npos) {
            const auto slash = object.find('/', name + 10);
            const auto stop = object.find_first_of(" \t\r\n/>[]", slash + 1);
            signature.subFilter = std::string(object.substr(slash + 1, stop - slash - 1));
        }
        signature.usageRights = object.find("/UR3") != std::string_view::npos;
        found.push_back(std::move(signature));
    }
    return found;
}

struct PeerVerdicts {
    std::string path;
    std::vector<std::string> verdicts; // pdfsig's, one per listed signature
};

std::vector<PeerVerdicts> signedFilesWithVerdicts(const std::filesystem::path& table)
{
    std::ifstream in(table);
    std::vector<PeerVerdicts> files;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream row(line);
        for (std::string column; std::getline(row, column, '\t');)
            columns.push_back(column);
        if (columns.size() < 3 || columns[1] == "0") continue;
        PeerVerdicts file{columns[0], {}};
        std::stringstream verdicts(columns[2]);
        for (std::string verdict; std::getline(verdicts, verdict, '|');) {
            const auto first = verdict.find_first_not_of(' ');
            const auto last = verdict.find_last_not_of(' ');
            file.verdicts.push_back(verdict.substr(first, last - first + 1));
        }
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace

// Every signature of the signed sample files reads, and `covers` agrees with pdfsig's digest
// verdicts. pdfjs/signed_verified.pdf differs on purpose: pdfsig takes the digest from the
// digestAlgorithms set, we take it from the SignerInfo.
TEST(CMSCorpus, ReadsEverySignatureAndAgreesWithPdfsigOnDigests)
{
    const auto table = sharedPath("corpus/PEER-VERDICTS.tsv");
    if (!table) ZE_REFERENCE_MISSING("corpus not present");
    int compared = 0;
    for (const auto& file : signedFilesWithVerdicts(*table)) {
        SCOPED_TRACE(file.path);
        const auto path = sharedPath("corpus/" + file.path);
        if (!referencePresent(path.has_value(), "corpus/" + file.path + " not present")) continue;
        const Bytes bytes = readFile(*path);
        std::vector<CorpusSignature> listed;
        for (auto& signature : signatureDictionaries(bytes)) {
            // An outer header of indefinite length is not cut, so its zero padding stays and
            // the reader refuses it (the usage-rights signature of xfa_filled_imm1344e.pdf).
            const bool indefinitePadded = signature.contents.size() > 1 &&
                                          signature.contents[1] == 0x80 &&
                                          signature.contents.back() == 0x00;
            const ByteView cms = SignedCMS::trimmedToOuterLength(signature.contents);
            EXPECT_EQ(CMS::parse(cms).has_value(), !indefinitePadded);
            EXPECT_EQ(SignedCMS::facts(signature.contents).has_value(), !indefinitePadded);
            if (!signature.usageRights) listed.push_back(std::move(signature));
        }
        ASSERT_EQ(listed.size(), file.verdicts.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const auto covered =
                SignedCMS::covers(SignedCMS::trimmedToOuterLength(listed[i].contents),
                                  listed[i].coveredBytes, listed[i].subFilter, {});
            const std::string& verdict = file.verdicts[i];
            if (file.path == "pdfjs/signed_verified.pdf") {
                EXPECT_EQ(covered, true);
            } else if (verdict == "Signature is Valid.") {
                EXPECT_EQ(covered, true) << "signature " << i;
                ++compared;
            } else if (verdict == "Digest Mismatch.") {
                EXPECT_EQ(covered, false) << "signature " << i;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
}

namespace {

// What the inspector hands to binding as the signed content: the encapsulated content when the
// sub-filter is adbe.pkcs7.sha1 or it is the 20 octets of a SHA-1 digest, else the byte ranges.
struct DirectContent {
    Bytes bytes;
    // openssl checks these against the content the CMS carries: the SHA-1 scheme's digest and a
    // time-stamp token's TSTInfo
    bool carried = false;
};

DirectContent directContent(const CorpusSignature& signature)
{
    const auto facts = SignedCMS::facts(signature.contents);
    if (facts && facts->isTimeStampToken) return {signature.coveredBytes, true};
    if (facts && facts->encapDataContent &&
        (signature.subFilter == "adbe.pkcs7.sha1" || facts->encapDataContent->size() == 20)) {
        return {*facts->encapDataContent, true};
    }
    return {signature.coveredBytes, false};
}

} // namespace

// Every signature that openssl verifies (its signer certificate's key over what it signs, no
// chain) binds its signer here, from the CMS's own certificates alone. Expected differences:
// Ed25519 and Ed448 signatures, which the verifier does not support by design. Where we bind and
// openssl refuses, openssl found a digest mismatch, which binding does not examine.
TEST(CMSCorpus, BindsEverySignatureOpenSSLVerifies)
{
    const auto table = sharedPath("corpus/PEER-VERDICTS.tsv");
    if (!table || !haveProgram("openssl")) ZE_REFERENCE_MISSING("corpus or openssl not present");
    const ASN1::ObjectIdentifier ed25519{1, 3, 101, 112};
    const ASN1::ObjectIdentifier ed448{1, 3, 101, 113};
    int accepted = 0;
    for (const auto& file : signedFilesWithVerdicts(*table)) {
        const auto path = sharedPath("corpus/" + file.path);
        if (!path) continue;
        const auto signatures = signatureDictionaries(readFile(*path));
        for (std::size_t i = 0; i < signatures.size(); ++i) {
            SCOPED_TRACE(file.path + " signature " + std::to_string(i));
            const ByteView cut = SignedCMS::trimmedToOuterLength(signatures[i].contents);
            const DirectContent content = directContent(signatures[i]);
            const auto reference =
                opensslVerifiesCMS(Bytes(cut.begin(), cut.end()),
                                   content.carried ? std::nullopt : std::optional(content.bytes));
            if (reference != true) continue;
            ++accepted;
            const auto parsed = CMS::parse(cut);
            ASSERT_TRUE(parsed.has_value());
            const auto algorithm = parsed->signatureAlgorithm
                                       ? ASN1::parse(*parsed->signatureAlgorithm)
                                       : std::nullopt;
            const auto oid = algorithm ? SignedCMS::algorithmOID(*algorithm) : std::nullopt;
            if (oid == ed25519 || oid == ed448) continue;
            EXPECT_TRUE(parsed->boundSigner(content.bytes, {}).has_value());
        }
    }
    EXPECT_GT(accepted, 0);
}
