// Published signature vectors, read in place from the shared folder (skipped without it), run
// through the same steps as the library's callers: key import, message algorithm, verification,
// and for ECDSA one retry after converting a raw r||s value to DER.
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>

using namespace ZodivevErov;
using Platform::SignatureAlgorithm;
using TestSupport::fromHex;

namespace {

// The one policy for results that the vectors leave open or that our rules override:
// - "acceptable" vectors are refused (the two such cases, test 8 of each PKCS #1 file, a
//   DigestInfo without its NULL parameter, are refused by OpenSSL 3 as by us);
// - an RSA-PSS group keeps its published results only when its MGF1 hash equals the message hash
//   and its salt is as long as the digest; every vector of any other group must be refused,
//   since we verify PSS with exactly those parameters.
bool expectedVerdict(const std::string& result, bool pssGroupMatchesOurRule = true)
{
    return pssGroupMatchesOurRule && result == "valid";
}

const std::map<std::string, int>& hashIndex()
{
    static const std::map<std::string, int> index = {
        {"SHA-1", 0}, {"SHA-224", 1}, {"SHA-256", 2}, {"SHA-384", 3}, {"SHA-512", 4}};
    return index;
}

std::optional<SignatureAlgorithm> algorithmFor(const std::string& family, const std::string& hash)
{
    const auto found = hashIndex().find(hash);
    if (found == hashIndex().end()) return std::nullopt;
    const int first = family == "pkcs1" ? static_cast<int>(SignatureAlgorithm::rsaPKCS1v15SHA1)
                      : family == "pss" ? static_cast<int>(SignatureAlgorithm::rsaPSSSHA1)
                                        : static_cast<int>(SignatureAlgorithm::ecdsaX962SHA1);
    return static_cast<SignatureAlgorithm>(first + found->second);
}

std::optional<nlohmann::json> vectors(const std::string& file)
{
    const auto path = TestSupport::sharedPath("wycheproof/" + file);
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    return nlohmann::json::parse(in);
}

// The callers' sequence: verify as given; an EC key gets one retry through rawECDSAToDER.
bool verifyLikeCallers(const SignerInfoVerifier::PublicKey& key,
                       std::optional<SignatureAlgorithm> algorithm, const Bytes& message,
                       const Bytes& signature)
{
    const auto platformKey = SignerInfoVerifier::secKey(key);
    if (!platformKey || !algorithm) return false;
    if (platformKey->verify(*algorithm, message, signature)) return true;
    if (key.algorithm != SignerInfoVerifier::oidECPublicKey()) return false;
    const auto der = SignerInfoVerifier::rawECDSAToDER(signature);
    return der && platformKey->verify(*algorithm, message, *der);
}

// Runs every vector of the file, counting the "acceptable" ones into `acceptable`; a file that
// holds another number of vectors than it declares fails.
void runFile(const std::string& file, const std::string& family, int& acceptable)
{
    SCOPED_TRACE(file);
    const auto document = vectors(file);
    if (!document) ZE_REFERENCE_MISSING("Wycheproof vectors not present");
    int run = 0;
    for (const auto& group : (*document)["testGroups"]) {
        SignerInfoVerifier::PublicKey key{SignerInfoVerifier::oidRSAEncryption(), {}};
        bool matchesOurRule = true;
        if (family == "ecdsa") {
            key = {SignerInfoVerifier::oidECPublicKey(),
                   fromHex(group["publicKey"]["uncompressed"].get<std::string>())};
        } else {
            key.bits = fromHex(group["publicKeyAsn"].get<std::string>());
        }
        const std::string hash = group["sha"].get<std::string>();
        if (family == "pss") {
            const auto index = hashIndex().find(hash);
            static constexpr int digestLengths[] = {20, 28, 32, 48, 64};
            matchesOurRule = group["mgfSha"].get<std::string>() == hash &&
                             index != hashIndex().end() &&
                             group["sLen"].get<int>() == digestLengths[index->second];
        }
        const auto algorithm = algorithmFor(family, hash);
        for (const auto& test : group["tests"]) {
            const bool verified =
                verifyLikeCallers(key, algorithm, fromHex(test["msg"].get<std::string>()),
                                  fromHex(test["sig"].get<std::string>()));
            const auto result = test["result"].get<std::string>();
            const bool expected = expectedVerdict(result, matchesOurRule);
            ++run;
            if (result == "acceptable") ++acceptable;
            if (verified != expected) {
                ADD_FAILURE() << "tcId " << test["tcId"].get<int>() << " ("
                              << test["comment"].get<std::string>() << "): verified " << verified
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(run, (*document)["numberOfTests"].get<int>());
}

} // namespace

TEST(WycheproofSignatures, PublishedResultsUnderOurPolicy)
{
    struct Case {
        const char* file;
        const char* family;
    };
    const Case cases[] = {
        {"ecdsa_secp256r1_sha256_test.json", "ecdsa"},
        {"ecdsa_secp384r1_sha384_test.json", "ecdsa"},
        {"ecdsa_secp521r1_sha512_test.json", "ecdsa"},
        {"ecdsa_secp256r1_sha256_p1363_test.json", "ecdsa"},
        {"ecdsa_secp384r1_sha384_p1363_test.json", "ecdsa"},
        {"ecdsa_secp521r1_sha512_p1363_test.json", "ecdsa"},
        {"rsa_signature_2048_sha256_test.json", "pkcs1"},
        {"rsa_signature_3072_sha384_test.json", "pkcs1"},
        {"rsa_pss_2048_sha256_mgf1_32_test.json", "pss"},
        {"rsa_pss_misc_test.json", "pss"},
    };
    int acceptable = 0;
    for (const Case& c : cases) {
        runFile(c.file, c.family, acceptable);
        if (IsSkipped()) return;
    }
    EXPECT_EQ(acceptable, 2);
}
