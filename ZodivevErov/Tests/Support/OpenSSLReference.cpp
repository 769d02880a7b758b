#include "Support/OpenSSLReference.hpp"

#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

namespace TestSupport {

std::optional<bool> opensslVerifiesCMS(const ZodivevErov::Bytes& cms,
                                       const std::optional<ZodivevErov::Bytes>& content)
{
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    TemporaryDirectory directory;
    const auto cmsPath = directory.path() / "cms.der";
    writeFile(cmsPath, cms);
    std::string command =
        "openssl cms -verify -binary -inform DER -noverify -in " + quoted(cmsPath);
    if (content) {
        const auto contentPath = directory.path() / "content";
        writeFile(contentPath, *content);
        command += " -content " + quoted(contentPath);
    }
    return runCommand(command + " -out /dev/null 2>/dev/null").exitCode == 0;
}

} // namespace TestSupport
