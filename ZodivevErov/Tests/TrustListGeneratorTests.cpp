#include "ZodivevErov/TrustListAnchors.hpp"

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestBase64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace ZodivevErov;
namespace fs = std::filesystem;

namespace {

using Regime = TrustAnchorRegime;
using Kind = TrustAnchorServiceKind;

std::string generator()
{
    return std::string(ZE_SOURCE_DIR) + "/tools/trustlist/generate.py";
}

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string base64(std::string_view text)
{
    return TestSupport::toBase64(bytesOf(text));
}

std::string fingerprint(std::string_view der)
{
    return TestSupport::toHex(
        Platform::digest(Platform::DigestAlgorithm::sha256, bytesOf(der)).value());
}

std::string service(const std::string& type, const std::string& status,
                    const std::vector<std::string>& certificates, const std::string& history = "",
                    const std::string& extensions = "")
{
    std::string ids;
    for (const auto& certificate : certificates) {
        ids += "<DigitalId><X509Certificate>" + certificate + "</X509Certificate></DigitalId>";
    }
    return "<TSPService><ServiceInformation>"
           "<ServiceTypeIdentifier>http://uri.etsi.org/TrstSvc/Svctype/" +
           type +
           "</ServiceTypeIdentifier><ServiceName><Name xml:lang=\"en\">S</Name></ServiceName>"
           "<ServiceDigitalIdentity>" +
           ids +
           "</ServiceDigitalIdentity>"
           "<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/" +
           status + "</ServiceStatus>" + extensions + "</ServiceInformation>" + history +
           "</TSPService>";
}

// Service information extensions naming what a service is for, one extension per marker
// ("ForeSignatures", "ForeSeals", "ForWebSiteAuthentication", ...).
std::string markers(const std::vector<std::string>& names)
{
    std::string extensions;
    for (const auto& name : names) {
        extensions +=
            "<Extension Critical=\"true\"><AdditionalServiceInformation>"
            "<URI xml:lang=\"en\">\n http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/" +
            name + "\n</URI></AdditionalServiceInformation></Extension>";
    }
    return "<ServiceInformationExtensions>" + extensions + "</ServiceInformationExtensions>";
}

std::string provider(const std::string& names, const std::string& services)
{
    return "<TrustServiceProvider><TSPInformation><TSPName>" + names +
           "</TSPName></TSPInformation><TSPServices>" + services +
           "</TSPServices></TrustServiceProvider>";
}

std::string trustedList(const std::string& territory, const std::string& providers)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<TrustServiceStatusList xmlns=\"http://uri.etsi.org/02231/v2#\">"
           "<SchemeInformation><TSLSequenceNumber>7</TSLSequenceNumber>"
           "<SchemeTerritory>" +
           territory +
           "</SchemeTerritory>"
           "<ListIssueDateTime>2026-01-02T03:04:05Z</ListIssueDateTime></SchemeInformation>"
           "<TrustServiceProviderList>" +
           providers + "</TrustServiceProviderList></TrustServiceStatusList>\n";
}

void writeText(const fs::path& path, const std::string& text)
{
    TestSupport::writeFile(path, bytesOf(text));
}

struct GeneratedText {
    std::vector<std::string_view> providers;
    std::vector<std::string_view> lines;
    std::vector<std::string_view> swissCACertificates;
};

// Sections "# providers", "# lines", "# swiss-ca-certificates", one item a line.
GeneratedText sections(const std::string& text)
{
    GeneratedText result;
    std::vector<std::string_view>* current = nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line == "# providers")
            current = &result.providers;
        else if (line == "# lines")
            current = &result.lines;
        else if (line == "# swiss-ca-certificates")
            current = &result.swissCACertificates;
        else if (current)
            current->push_back(line);
    }
    return result;
}

// The anchors the library reads from the generated lines.
std::map<std::string, TrustAnchor> anchors(const GeneratedText& generated)
{
    std::string joined;
    for (auto line : generated.lines)
        joined += std::string(line) + "\n";
    const std::array<std::string_view, 1> chunks = {joined};
    const auto entries = TrustListAnchors::parse(chunks, generated.providers);
    return {entries.begin(), entries.end()};
}

} // namespace

TEST(TrustListGenerator, DerivesTheTableFromTrustedLists)
{
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    TestSupport::TemporaryDirectory work;
    fs::create_directories(work.path() / "eu");

    // Certificates are opaque to the generator: any bytes stand for a DER certificate.
    const std::string split = base64("certificate A, long enough to be split");
    const std::string splitOverLines =
        "\n   " + split.substr(0, 20) + "\n   " + split.substr(20) + "\n  ";
    const std::string history =
        "<ServiceHistory><ServiceHistoryInstance>"
        "<ServiceTypeIdentifier>http://uri.etsi.org/TrstSvc/Svctype/CA/QC</ServiceTypeIdentifier>"
        "<ServiceDigitalIdentity><DigitalId><X509Certificate>" +
        base64("history") +
        "</X509Certificate></DigitalId></ServiceDigitalIdentity>"
        "<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted</ServiceStatus>"
        "</ServiceHistoryInstance></ServiceHistory>";
    writeText(
        work.path() / "eu" / "TSL_BE.xml",
        trustedList(
            "BE",
            provider("<Name xml:lang=\"nl\">Naam</Name>"
                     "<Name xml:lang=\"en\">  Provider B\n</Name>",
                     service("CA/QC", "granted", {splitOverLines, base64("cert H")}) +
                         service("TSA/QTST", "granted", {base64("cert B"), base64("cert C")}) +
                         service("CA/QC", "granted", {base64("cert B")}) +
                         service("CA/QC", "withdrawn", {base64("cert D")}) +
                         service("CA/PKC", "granted", {base64("cert E")}) +
                         service("TSA/QTST", "withdrawn", {base64("cert F")}, history)) +
                provider("<Name xml:lang=\"fr\">Prestataire</Name>"
                         "<Name xml:lang=\"de\">Anbieter</Name>",
                         service("TSA/QTST", "granted", {base64("cert G")}))));
    writeText(work.path() / "eu" / "TSL_AT.xml",
              trustedList("AT", provider("<Name xml:lang=\"en\">Provider A</Name>",
                                         service("TSA/QTST", "granted", {base64("cert H")}))));
    writeText(work.path() / "TSL_CH.xml",
              trustedList("CH", provider("<Name xml:lang=\"en\">SwissSign AG</Name>",
                                         service("CA/QC", "granted", {base64("cert S"), split}))));
    writeText(work.path() / "roots.pem",
              "-----BEGIN CERTIFICATE-----\n" + base64("root R") +
                  "\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + base64("cert S") +
                  "\n-----END CERTIFICATE-----\n");
    writeText(work.path() / "ca-x.der", "CA X");
    writeText(work.path() / "ca-y.pem",
              "-----BEGIN CERTIFICATE-----\n" + base64("CA Y") + "\n-----END CERTIFICATE-----\n");

    const auto& dir = work.path().string();
    auto run = TestSupport::runCommand(
        "python3 '" + generator() + "' --text --eu-lists '" + dir + "/eu' --swiss-list '" + dir +
        "/TSL_CH.xml' --sgpki-roots '" + dir + "/roots.pem' --swiss-ca-certs '" + dir +
        "/ca-x.der' '" + dir + "/ca-y.pem'");
    ASSERT_EQ(run.exitCode, 0);
    auto generated = sections(run.output);

    EXPECT_EQ(generated.providers,
              (std::vector<std::string_view>{"Prestataire", "Provider A", "Provider B",
                                             "Swiss Government PKI (BIT)", "SwissSign AG"}));
    EXPECT_TRUE(std::is_sorted(generated.lines.begin(), generated.lines.end()));

    const std::map<std::string, TrustAnchor> expected = {
        // listed in BE and in the Swiss list
        {fingerprint("certificate A, long enough to be split"),
         {Regime::both, "BE", "Provider B", Kind::qca}},
        // a time-stamping unit that is also a qualified CA counts as a CA
        {fingerprint("cert B"), {Regime::eidas, "BE", "Provider B", Kind::qca}},
        {fingerprint("cert C"), {Regime::eidas, "BE", "Provider B", Kind::qtst}},
        {fingerprint("cert G"), {Regime::eidas, "BE", "Prestataire", Kind::qtst}},
        // AT comes first in code order; the BE listing as a CA still makes it one
        {fingerprint("cert H"), {Regime::eidas, "AT", "Provider A", Kind::qca}},
        {fingerprint("cert S"), {Regime::zertes, "CH", "SwissSign AG", Kind::qca}},
        {fingerprint("root R"), {Regime::sgPKI, "CH", "Swiss Government PKI (BIT)", Kind::qca}},
    };
    const auto read = anchors(generated);
    EXPECT_EQ(read.size(), generated.lines.size());
    EXPECT_EQ(read, expected);

    std::vector<std::pair<std::string, std::string>> swissCA = {
        {fingerprint("CA X"), base64("CA X")}, {fingerprint("CA Y"), base64("CA Y")}};
    std::sort(swissCA.begin(), swissCA.end());
    EXPECT_EQ(generated.swissCACertificates,
              (std::vector<std::string_view>{swissCA[0].second, swissCA[1].second}));
}

// Certificate issuers for web sites only are no signature anchors; a CA/QC service that names no
// purpose stays in, and time-stamping services are not judged by these markers.
TEST(TrustListGenerator, LeavesOutQualifiedCAsForWebSitesOnly)
{
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    TestSupport::TemporaryDirectory work;
    const auto ca = [](const char* certificate, const std::vector<std::string>& names) {
        return service("CA/QC", "granted", {base64(certificate)}, "", markers(names));
    };
    writeText(
        work.path() / "TSL_SE.xml",
        trustedList("SE",
                    provider("<Name xml:lang=\"en\">Provider S</Name>",
                             ca("web only", {"ForWebSiteAuthentication"}) +
                                 ca("signatures", {"ForeSignatures"}) +
                                 ca("seals", {"RootCA-QC", "ForeSeals"}) + ca("unmarked", {}) +
                                 service("CA/QC", "granted", {base64("none")}) +
                                 ca("web and seals", {"ForWebSiteAuthentication", "ForeSeals"}) +
                                 ca("web, also a TSA", {"ForWebSiteAuthentication"}) +
                                 service("TSA/QTST", "granted", {base64("web, also a TSA")}, "",
                                         markers({"ForWebSiteAuthentication"})))));

    auto run = TestSupport::runCommand("python3 '" + generator() + "' --text --eu-lists '" +
                                       work.path().string() + "'");
    ASSERT_EQ(run.exitCode, 0);

    const auto anchor = [](Kind kind) {
        return TrustAnchor{Regime::eidas, "SE", "Provider S", kind};
    };
    const std::map<std::string, TrustAnchor> expected = {
        {fingerprint("signatures"), anchor(Kind::qca)},
        {fingerprint("seals"), anchor(Kind::qca)},
        {fingerprint("unmarked"), anchor(Kind::qca)},
        {fingerprint("none"), anchor(Kind::qca)},
        {fingerprint("web and seals"), anchor(Kind::qca)},
        {fingerprint("web, also a TSA"), anchor(Kind::qtst)},
    };
    EXPECT_EQ(anchors(sections(run.output)), expected);
}

TEST(TrustListGenerator, RegeneratesTheCommittedTableByteForByte)
{
    auto lists = TestSupport::sharedPath("trusted-lists");
    if (!lists) ZE_REFERENCE_MISSING("no trusted-list snapshots");
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    TestSupport::TemporaryDirectory work;
    auto output = work.path() / "TrustListAnchorsData.cpp";
    auto run = TestSupport::runCommand("python3 '" + generator() + "' --eu-lists '" +
                                       lists->string() + "' --output '" + output.string() + "'");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(TestSupport::readFile(output) ==
                TestSupport::readFile(std::string(ZE_SOURCE_DIR) +
                                      "/ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp"))
        << "run: python3 tools/trustlist/generate.py --eu-lists " << lists->string()
        << " --output ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp";
}
