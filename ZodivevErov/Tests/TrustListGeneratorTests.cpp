/*
 * Runs the Python generator of the trust anchor table as a separate process and checks what it
 * prints or writes. Helpers build small trusted lists as XML, PEM files and a folder of
 * certificates with a manifest in a temporary directory; the tests pass these on the command line.
 * The text output is cut into sections, and its lines are read back through the library's own
 * parser, so generator and parser are tested against each other. Two tests use the shared list
 * snapshots instead and compare with the committed table.
 */
#include "ZodivevErov/TrustListAnchors.hpp"

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestBase64.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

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

// Hashes the characters of the text as if they were a DER file, which gives the key expected for a
// certificate passed to the lists as base64() of the same text.
std::string fingerprint(std::string_view der)
{
    return TestSupport::toHex(
        Platform::digest(Platform::DigestAlgorithm::sha256, bytesOf(der)).value());
}

// Builds one service entry with a DigitalId per certificate, which are given in Base64. The type
// and status are the tails of their URIs, such as "CA/QC" and "granted". Extensions go inside the
// service information and the history after it, so a past status stays apart from the current one.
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
    // The URI text is surrounded by line feeds and a blank, so a reader has to trim it before
    // comparing. With no names the result is still an empty extensions element, which is a
    // different input from leaving the element out.
    for (const auto& name : names) {
        extensions +=
            "<Extension Critical=\"true\"><AdditionalServiceInformation>"
            "<URI xml:lang=\"en\">\n http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/" +
            name + "\n</URI></AdditionalServiceInformation></Extension>";
    }
    return "<ServiceInformationExtensions>" + extensions + "</ServiceInformationExtensions>";
}

// Takes ready-made Name elements, so a test can choose the languages and their order, and the
// services joined into one string.
std::string provider(const std::string& names, const std::string& services)
{
    return "<TrustServiceProvider><TSPInformation><TSPName>" + names +
           "</TSPName></TSPInformation><TSPServices>" + services +
           "</TSPServices></TrustServiceProvider>";
}

// Wraps the providers in a complete list document. Its default namespace applies to the elements
// inside, so the fragments from the other helpers need no prefix.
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

// The views point into the text given to sections(), so that string must outlive this object; the
// tests keep the command result in a local for that reason.
struct GeneratedText {
    std::vector<std::string_view> providers;
    std::vector<std::string_view> lines;
    std::vector<std::string_view> swissCACertificates;
};

// Sections "# providers", "# lines", "# swiss-ca-certificates", one item a line.
GeneratedText sections(const std::string& text)
{
    // Lines before the first heading are dropped, since no section is current yet. Blank lines
    // inside a section are kept as items and would show up in the comparisons.
    GeneratedText result;
    std::vector<std::string_view>* current = nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // The last line may lack a line feed; then the whole rest is consumed, which ends the
        // loop.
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
    // The generator prints bare lines, while the parser takes chunks of lines separated by line
    // feeds, so they are joined into one chunk. The string has to stay alive while the parser
    // reads the view of it.
    std::string joined;
    for (auto line : generated.lines)
        joined += std::string(line) + "\n";
    const std::array<std::string_view, 1> chunks = {joined};
    const auto entries = TrustListAnchors::parse(chunks, generated.providers);
    // Copied into a std::map so that the result can be compared with the expected map in one step.
    // Duplicate or malformed lines are already gone here, so a caller that cares compares the size
    // with the number of lines.
    return {entries.begin(), entries.end()};
}

// A folder of DER certificates with the manifest the generator reads: file name, SHA-256 and
// whether the certificate came from the Swiss list; `recorded` replaces a manifest SHA-256.
struct FolderFile {
    std::string name;
    Bytes der;
    bool fromSwissList = false;
    // Empty means that the manifest gets the true SHA-256 of the file; a test sets it to make file
    // and manifest disagree.
    std::string recorded = {};
};

void writeSwissFolder(const fs::path& folder, const std::vector<FolderFile>& files)
{
    fs::create_directories(folder);
    // The rows below must follow this column order, separated by tabs. The subject and the last
    // column get fixed fillers, so the tests vary just the file name, the digest and the Swiss
    // list flag.
    std::string manifest = "file\tsubject_CN\tsha256\tfrom_swiss_list\tin_spec_table\n";
    for (const auto& file : files) {
        TestSupport::writeFile(folder / file.name, file.der);
        const std::string digest =
            file.recorded.empty()
                ? TestSupport::toHex(
                      Platform::digest(Platform::DigestAlgorithm::sha256, file.der).value())
                : file.recorded;
        manifest += file.name + "\t-\t" + digest + "\t" + (file.fromSwissList ? "yes" : "unknown") +
                    "\tno\n";
    }
    writeText(folder / "MANIFEST.tsv", manifest);
}

} // namespace

TEST(TrustListGenerator, DerivesTheTableFromTrustedLists)
{
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    TestSupport::TemporaryDirectory work;
    fs::create_directories(work.path() / "eu");

    // Certificates are opaque to the generator: any bytes stand for a DER certificate.
    const std::string split = base64("certificate A, long enough to be split");
    // The same certificate as in the Swiss list below, but broken after 20 characters and
    // indented. It has to give the same fingerprint, or the two listings would not merge into one
    // line with regime both.
    const std::string splitOverLines =
        "\n   " + split.substr(0, 20) + "\n   " + split.substr(20) + "\n  ";
    // A granted CA/QC entry that lies in the past of a service now withdrawn. Its certificate must
    // not appear in the output, which shows that history is not taken for the current status.
    const std::string history =
        "<ServiceHistory><ServiceHistoryInstance>"
        "<ServiceTypeIdentifier>http://uri.etsi.org/TrstSvc/Svctype/CA/QC</ServiceTypeIdentifier>"
        "<ServiceDigitalIdentity><DigitalId><X509Certificate>" +
        base64("history") +
        "</X509Certificate></DigitalId></ServiceDigitalIdentity>"
        "<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted</ServiceStatus>"
        "</ServiceHistoryInstance></ServiceHistory>";
    // Certificates D, E and F are there to be left out: D and F belong to withdrawn services and E
    // to a service of type CA/PKC. The first provider's English name comes second and has blanks
    // around it, and still has to win, trimmed. The second provider has no English name, so its
    // first name, "Prestataire", is expected.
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
    // Lists certificate H as a time-stamping service, while BE lists it as a CA. The merged line
    // takes territory and provider from AT but the kind from BE.
    writeText(work.path() / "eu" / "TSL_AT.xml",
              trustedList("AT", provider("<Name xml:lang=\"en\">Provider A</Name>",
                                         service("TSA/QTST", "granted", {base64("cert H")}))));
    writeText(work.path() / "TSL_CH.xml",
              trustedList("CH", provider("<Name xml:lang=\"en\">SwissSign AG</Name>",
                                         service("CA/QC", "granted", {base64("cert S"), split}))));
    // "cert S" is in the Swiss list too. It is expected as zertes under SwissSign AG, so the
    // listing takes precedence over the roots file, and just "root R" becomes sgPKI.
    writeText(work.path() / "roots.pem",
              "-----BEGIN CERTIFICATE-----\n" + base64("root R") +
                  "\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + base64("cert S") +
                  "\n-----END CERTIFICATE-----\n");
    // One file is raw DER and the other PEM, so both forms of input are exercised. These two
    // belong in the certificate section and must add no anchor lines.
    writeText(work.path() / "ca-x.der", "CA X");
    writeText(work.path() / "ca-y.pem",
              "-----BEGIN CERTIFICATE-----\n" + base64("CA Y") + "\n-----END CERTIFICATE-----\n");

    // string() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the test.
    const auto& dir = work.path().string();
    auto run = TestSupport::runCommand(
        "python3 '" + generator() + "' --text --eu-lists '" + dir + "/eu' --swiss-list '" + dir +
        "/TSL_CH.xml' --sgpki-roots '" + dir + "/roots.pem' --swiss-ca-certs '" + dir +
        "/ca-x.der' '" + dir + "/ca-y.pem'");
    ASSERT_EQ(run.exitCode, 0);
    auto generated = sections(run.output);

    // The order is by bytes: "Prestataire" precedes "Provider A", and the blank in "Swiss
    // Government" sorts before the "S" in "SwissSign". The table refers to providers by their
    // position here.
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
    // Reading back must lose nothing: a malformed line or a repeated fingerprint would leave fewer
    // anchors than lines.
    EXPECT_EQ(read.size(), generated.lines.size());
    EXPECT_EQ(read, expected);

    // The certificates are expected in the order of their fingerprints, not in that of the command
    // line. The pairs sort by their first member, and the views compared below point into the
    // second.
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
    // Passes the purpose markers through the extensions argument, with an empty history before
    // them.
    const auto ca = [](const char* certificate, const std::vector<std::string>& names) {
        return service("CA/QC", "granted", {base64(certificate)}, "", markers(names));
    };
    // Covers the ways a CA/QC service can state its purpose. "unmarked" has an empty extensions
    // element and "none" has no such element; both have to stay in. A web marker next to a seal
    // marker does not exclude a service either.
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
    // "web only" is missing on purpose. "web, also a TSA" loses its CA listing but keeps the
    // time-stamping one, so it is expected as qtst, although a certificate with both listings
    // would otherwise count as a CA.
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
    // Written to the temporary directory, so a failing run leaves the committed file as it is.
    auto output = work.path() / "TrustListAnchorsData.cpp";
    const auto swiss = *lists / "ch";
    auto run = TestSupport::runCommand("python3 '" + generator() + "' --eu-lists '" +
                                       lists->string() + "' --swiss-folder '" + swiss.string() +
                                       "' --output '" + output.string() + "'");
    ASSERT_EQ(run.exitCode, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both files on a
    // mismatch; the message gives the command that renews the table instead.
    EXPECT_TRUE(TestSupport::readFile(output) ==
                TestSupport::readFile(std::string(ZE_SOURCE_DIR) +
                                      "/ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp"))
        << "run: python3 tools/trustlist/generate.py --eu-lists " << lists->string()
        << " --swiss-folder " << swiss.string()
        << " --output ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp";
}

// The Swiss certificates come as a folder for want of the Swiss list: the bundle table decides
// which are bundled and what each says of itself; the manifest decides which others the list
// granted.
TEST(TrustListGenerator, ReadsAFolderOfSwissCertificates)
{
    using namespace TestSupport;
    if (!haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    // Key and number both derive from the index, so two CAs with the same name still get different
    // certificates, as the impostor below needs. A null issuer is passed for the roots.
    const auto ca = [](const std::string& name, int index, const TestCertificate* issuer) {
        return makeCertificate(caSpec(name, {KeyKind::p256, 60 + index}, 60 + index), issuer);
    };
    // An empty usage list is allowed; the seal issuer and the orphan are made that way.
    const auto leaf = [](const std::string& name, int index, const TestCertificate& issuer,
                         std::vector<std::string> usages) {
        CertificateSpec spec = leafSpec(name, {KeyKind::p256, 60 + index}, 60 + index);
        spec.extendedKeyUsage = std::move(usages);
        return makeCertificate(spec, &issuer);
    };
    const std::string stamping = "1.3.6.1.5.5.7.3.8";
    const auto root4 = ca("Swisscom Root CA 4", 0, nullptr);
    const auto diamant = ca("Swisscom Diamant CA 4", 1, &root4);
    const auto tss = ca("Swisscom TSS CA 4", 2, &root4);
    const auto rootI = ca("Swiss Government Root CA I", 3, nullptr);
    const auto enhanced = ca("Swiss Government Enhanced CA 01", 4, &rootI);
    // Named like a bundled CA, issued by another: not the bundle's certificate.
    const auto impostor = ca("Swisscom TSS CA 4", 5, &rootI);
    // The unit has time stamping as its sole usage and is expected as qtst. The mixed one has a
    // second usage as well, which is enough to make it qca, like the seal issuer with no usage.
    const auto unit = leaf("Time Stamping Unit", 6, tss, {stamping});
    const auto mixed = leaf("Mixed Unit", 7, tss, {stamping, "1.3.6.1.5.5.7.3.2"});
    const auto seal = leaf("Seal Issuer", 8, diamant, {});
    // Its issuer is bundled but carries no line, so the table names no provider for it.
    const auto orphan = leaf("Orphan", 9, enhanced, {});

    TemporaryDirectory work;
    fs::create_directories(work.path() / "eu");
    // The Diamant CA is in an EU list as well as in the Swiss folder. It therefore has to come out
    // as both, with the territory and provider of the AT listing.
    writeText(work.path() / "eu" / "TSL_AT.xml",
              trustedList("AT", provider("<Name xml:lang=\"en\">Provider A</Name>",
                                         service("CA/QC", "granted", {toBase64(diamant.der)}))));
    // The orphan is not in this folder because it would stop the run; it gets a folder of its own
    // below. The enhanced CA leaves the flag at its default, false.
    const std::vector<FolderFile> files = {
        {"root4.der", root4.der, false}, {"diamant.der", diamant.der, true},
        {"tss.der", tss.der, true},      {"rootI.der", rootI.der, false},
        {"enhanced.der", enhanced.der},  {"impostor.der", impostor.der, false},
        {"unit.der", unit.der, true},    {"mixed.der", mixed.der, true},
        {"seal.der", seal.der, true},
    };
    writeSwissFolder(work.path() / "ch", files);

    // Takes the folder name as a parameter, so the good folder and the failing ones run with
    // otherwise identical arguments.
    const auto run = [&](const std::string& folder) {
        return runCommand("python3 '" + generator() + "' --text --eu-lists '" +
                          (work.path() / "eu").string() + "' --swiss-folder '" +
                          (work.path() / folder).string() + "'");
    };
    const auto generated = run("ch");
    ASSERT_EQ(generated.exitCode, 0);
    const auto text = sections(generated.output);

    const auto swisscom = [](Kind kind) {
        return TrustAnchor{Regime::zertes, "CH", "Swisscom (Switzerland) Ltd", kind};
    };
    // Six of the nine files give an anchor. The government root gets its sgPKI line without being
    // marked as from the Swiss list, whereas root 4, the enhanced CA and the impostor get none.
    // The unit, the mixed unit and the seal issuer take the provider name of the Swisscom CA that
    // issued them.
    const std::map<std::string, TrustAnchor> expected = {
        {light(diamant).sha256Hex, {Regime::both, "AT", "Provider A", Kind::qca}},
        {light(tss).sha256Hex, swisscom(Kind::qtst)},
        {light(rootI).sha256Hex, {Regime::sgPKI, "CH", "Swiss Government PKI (BIT)", Kind::qca}},
        {light(unit).sha256Hex, swisscom(Kind::qtst)},
        {light(mixed).sha256Hex, swisscom(Kind::qca)},
        {light(seal).sha256Hex, swisscom(Kind::qca)},
    };
    EXPECT_EQ(anchors(text), expected);

    std::vector<std::pair<std::string, std::string>> bundled;
    // Being bundled is separate from being an anchor: the enhanced CA is here without a line in
    // the table, while the leaves have lines but are not bundled. Sorting the pairs puts the texts
    // in fingerprint order.
    for (const auto* certificate : {&diamant, &tss, &rootI, &enhanced})
        bundled.emplace_back(light(*certificate).sha256Hex, toBase64(certificate->der));
    std::sort(bundled.begin(), bundled.end());
    std::vector<std::string_view> bundledTexts;
    // The views refer to strings held in the vector, so it must not be changed or sorted again
    // after this.
    for (const auto& [fingerprint, text64] : bundled)
        bundledTexts.push_back(text64);
    EXPECT_EQ(text.swissCACertificates, bundledTexts);

    // A listed certificate without a provider, a second certificate for one row of the table and
    // a file that is not the one the manifest names stop the generator.
    struct Case {
        const char* name;
        std::vector<FolderFile> files;
    };
    // The second case has two certificates of the same name and issuer that differ in key and
    // number, so both claim one row. The third records a digest other than that of the file.
    const Case failures[] = {
        {"no provider for the issuer", {{"orphan.der", orphan.der, true}}},
        {"bundled twice",
         {{"tss.der", tss.der, true},
          {"tss-again.der",
           makeCertificate(caSpec("Swisscom TSS CA 4", {KeyKind::p256, 70}, 70), &root4).der}}},
        {"digest differs", {{"tss.der", tss.der, true, std::string(64, '0')}}},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name. It contains blanks, which the quotes around
        // the path in the command allow for, and it must differ from the folders already in use.
        writeSwissFolder(work.path() / c.name, c.files);
        // The same command succeeded on the good folder above, so a failure here comes from what
        // this folder contains.
        EXPECT_NE(run(c.name).exitCode, 0);
    }
}

// The Swiss certificates add lines of territory CH and change no anchor of the EU/EEA lists.
TEST(TrustListGenerator, SwissCertificatesLeaveTheEUAnchorsAlone)
{
    auto lists = TestSupport::sharedPath("trusted-lists");
    if (!lists) ZE_REFERENCE_MISSING("no trusted-list snapshots");
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("python3 not installed");
    // Runs with the EU lists alone, which gives the anchors as they are without Swiss input. The
    // built-in table serves as the other side of the comparison.
    auto run = TestSupport::runCommand("python3 '" + generator() + "' --text --eu-lists '" +
                                       lists->string() + "'");
    ASSERT_EQ(run.exitCode, 0);
    const auto europe = anchors(sections(run.output));
    // Without this an empty result would let the loop below pass without checking anything.
    ASSERT_FALSE(europe.empty());
    for (const auto& [fingerprint, anchor] : europe) {
        SCOPED_TRACE(fingerprint);
        EXPECT_EQ(TrustListAnchors::lookup(fingerprint), anchor);
    }
    std::size_t swiss = 0;
    // Goes the other way round: entries that the EU run did not produce have to be Swiss. They are
    // counted so that the test fails if the built-in table has no such entries at all.
    for (const auto& [fingerprint, anchor] : TrustListAnchors::entries()) {
        if (europe.contains(fingerprint)) continue;
        EXPECT_EQ(anchor.territory, "CH") << fingerprint;
        ++swiss;
    }
    EXPECT_GT(swiss, 0u);
}
