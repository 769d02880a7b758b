/*
 * Gets a second opinion on signatures, chains, OCSP responses and time-stamps from the openssl
 * command-line program. Each check writes its inputs to a temporary directory, builds a shell
 * command from quoted paths and reads the exit code, or for OCSP the printed text. Each first
 * returns nullopt when the program is absent, so that a missing tool is not taken for a refusal.
 * Certificates and CRLs are passed as PEM, the other inputs as raw bytes.
 */
#include "Support/OpenSSLReference.hpp"

#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestBase64.hpp"

#include <fstream>

namespace TestSupport {

std::optional<bool> opensslVerifiesCMS(const ZodivevErov::Bytes& cms,
                                       const std::optional<ZodivevErov::Bytes>& content)
{
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    // Must outlive the command, which reads its files by path.
    TemporaryDirectory directory;
    const auto cmsPath = directory.path() / "cms.der";
    writeFile(cmsPath, cms);
    std::string command =
        "openssl cms -verify -binary -inform DER -noverify -in " + quoted(cmsPath);
    // Content that is present but empty still counts as detached and is passed as an empty file;
    // only nullopt leaves the option out.
    if (content) {
        const auto contentPath = directory.path() / "content";
        writeFile(contentPath, *content);
        command += " -content " + quoted(contentPath);
    }
    // The exit code is the whole verdict: input that openssl cannot parse gives false, just as a
    // bad signature does.
    return runCommand(command + " -out /dev/null 2>/dev/null").exitCode == 0;
}

namespace {

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Seconds since 1970 in UTC, the form -attime takes: midnight on 2 January 1970 gives 86400.
std::string epoch(std::chrono::sys_seconds at)
{
    return std::to_string(at.time_since_epoch().count());
}

} // namespace

// Writes one block per entry, in the order given, so a single file can hold a whole list. Base64
// is cut into lines of 64: 100 characters make a line of 64 and one of 36. An empty list gives
// empty text.
std::string pem(const std::vector<ZodivevErov::Bytes>& ders, const std::string& label)
{
    std::string text;
    for (const auto& der : ders) {
        const std::string base64 = toBase64(der);
        text += "-----BEGIN " + label + "-----\n";
        for (std::size_t at = 0; at < base64.size(); at += 64)
            text += base64.substr(at, 64) + "\n";
        text += "-----END " + label + "-----\n";
    }
    return text;
}

std::optional<bool> opensslVerifiesChain(const ZodivevErov::Bytes& anchor,
                                         const std::vector<ZodivevErov::Bytes>& untrusted,
                                         const ZodivevErov::Bytes& leaf,
                                         std::chrono::sys_seconds at,
                                         const std::vector<ZodivevErov::Bytes>& crls)
{
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    TemporaryDirectory directory;
    const auto path = [&](const char* name) { return directory.path() / name; };
    writeText(path("anchor.pem"), pem({anchor}));
    writeText(path("leaf.pem"), pem({leaf}));
    // With -partial_chain the chain may end at the anchor even when that is not self-signed. The
    // time is passed explicitly, so the answer does not depend on when the test runs.
    std::string command = "openssl verify -partial_chain -trusted " + quoted(path("anchor.pem")) +
                          " -attime " + epoch(at);
    // An empty list would make a file with no certificate in it, so the option is left out
    // instead.
    if (!untrusted.empty()) {
        writeText(path("untrusted.pem"), pem(untrusted));
        command += " -untrusted " + quoted(path("untrusted.pem"));
    }
    // Without CRLs revocation is not looked at. With them, a certificate in the chain that no CRL
    // covers makes the check fail.
    if (!crls.empty()) {
        writeText(path("crls.pem"), pem(crls, "X509 CRL"));
        command += " -crl_check_all -CRLfile " + quoted(path("crls.pem"));
    }
    return runCommand(command + " " + quoted(path("leaf.pem")) + " >/dev/null 2>&1").exitCode == 0;
}

std::optional<std::string> opensslOCSPStatus(const ZodivevErov::Bytes& response,
                                             const ZodivevErov::Bytes& issuer,
                                             const ZodivevErov::Bytes& certificate,
                                             const ZodivevErov::Bytes& anchor)
{
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    TemporaryDirectory directory;
    const auto path = [&](const char* name) { return directory.path() / name; };
    writeFile(path("response.der"), response);
    writeText(path("issuer.pem"), pem({issuer}));
    writeText(path("certificate.pem"), pem({certificate}));
    writeText(path("anchor.pem"), pem({anchor}));
    // openssl prints the verification result to standard error and the status to standard output,
    // so the two are merged into one text to search.
    const CommandResult result =
        runCommand("openssl ocsp -respin " + quoted(path("response.der")) + " -issuer " +
                   quoted(path("issuer.pem")) + " -cert " + quoted(path("certificate.pem")) +
                   " -CAfile " + quoted(path("anchor.pem")) + " 2>&1");
    // Comes before the status search, so that a status from a response that did not verify is not
    // reported.
    if (result.output.find("Response verify OK") == std::string::npos) return "not verified";
    // A status counts only as the end of a line, either after ": ", as in "certificate.pem: good",
    // or as the whole line. This keeps the same word inside other messages from matching.
    for (const char* status : {"good", "revoked", "unknown"}) {
        if (result.output.find(std::string("\n") + status + "\n") != std::string::npos ||
            result.output.find(std::string(": ") + status + "\n") != std::string::npos) {
            return status;
        }
    }
    // The response verified, but no line gave a status in either form.
    return "no status";
}

std::optional<bool> opensslVerifiesTimeStamp(const ZodivevErov::Bytes& token,
                                             const ZodivevErov::Bytes& data,
                                             const std::vector<ZodivevErov::Bytes>& chain,
                                             std::chrono::sys_seconds at)
{
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    TemporaryDirectory directory;
    const auto path = [&](const char* name) { return directory.path() / name; };
    writeFile(path("token.der"), token);
    writeFile(path("data"), data);
    writeText(path("chain.pem"), pem(chain));
    // -token_in says the input is a bare token, not a whole time-stamp response. All of `chain`
    // goes into the CA file, so its intermediates are given there together with the root.
    return runCommand("openssl ts -verify -token_in -in " + quoted(path("token.der")) + " -data " +
                      quoted(path("data")) + " -CAfile " + quoted(path("chain.pem")) + " -attime " +
                      epoch(at) + " >/dev/null 2>&1")
               .exitCode == 0;
}

} // namespace TestSupport
