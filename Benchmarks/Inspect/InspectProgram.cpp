// ze-inspect: the verdict on every signature of the PDFs it is given.
//
//     ze-inspect [--samples DIR] [--unsigned] [--status] [FILE|FOLDER ...]
//
// Folders are searched for *.pdf files. Without files it writes a few signed samples (valid,
// altered after signing, time-stamped, encrypted) to a temporary folder, or to DIR with
// --samples, and inspects those; --unsigned adds the document they were signed from. --status
// prints one line per file instead: the status the helper program derives for it, in words.
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Support/SharedData.hpp"
#include "Support/SignedSamples.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector;

namespace {

// Turns the enumerator into its own spelling for the printed line. The switch has no default, so a
// compiler that checks enum switches can point out a newly added kind that is missing here.
std::string_view name(TrustStatus::Kind kind)
{
    switch (kind) {
    case TrustStatus::Kind::trustedZertES: return "trustedZertES";
    case TrustStatus::Kind::trustedEIDAS: return "trustedEIDAS";
    case TrustStatus::Kind::trustedZertESAndEIDAS: return "trustedZertESAndEIDAS";
    case TrustStatus::Kind::trustedSwissGovernmentPKI: return "trustedSwissGovernmentPKI";
    case TrustStatus::Kind::trustedTimestamp: return "trustedTimestamp";
    case TrustStatus::Kind::untrustedIssuer: return "untrustedIssuer";
    case TrustStatus::Kind::unverified: return "unverified";
    }
    // Reached only by a value that matches no case; without it control would run off the end of a
    // function that must return a value.
    return "?";
}

std::string_view name(QualificationVerdict verdict)
{
    switch (verdict) {
    case QualificationVerdict::verifiedQualified: return "verifiedQualified";
    case QualificationVerdict::issuerTrustedUnverifiedRevocation:
        return "issuerTrustedUnverifiedRevocation";
    case QualificationVerdict::revoked: return "revoked";
    case QualificationVerdict::expired: return "expired";
    case QualificationVerdict::documentTimestamp: return "documentTimestamp";
    case QualificationVerdict::standardOrUntrusted: return "standardOrUntrusted";
    case QualificationVerdict::invalid: return "invalid";
    }
    return "?";
}

// The trust case with the provider or issuer it names.
std::string trustText(const TrustStatus& trust)
{
    // At most one name follows the case: the provider is asked for first, and the issuer is used
    // only when there is none. With neither, the bare case name is returned.
    std::string text(name(trust.kind()));
    if (const auto provider = trust.trustedProviderName()) return text + " (" + *provider + ")";
    if (const auto& issuer = trust.issuerName()) return text + " (" + *issuer + ")";
    return text;
}

// The signing envelope's state, for a file that carries one.
void reportEnvelope(const std::shared_ptr<const Bytes>& bytes,
                    const std::vector<SignatureInfo>& signatures)
{
    // The signatures already found are passed in with the same bytes. An empty result prints no
    // envelope line at all.
    const auto status = BatonEnvelope::inspect(bytes, signatures);
    if (!status) return;
    std::string signedNames;
    // The separator is empty until the text holds something, so A and B become "A, B". The loop
    // variable hides the name() functions inside this loop.
    for (const auto& name : status->signedFieldNames)
        signedNames.append(signedNames.empty() ? "" : ", ").append(name);
    const auto next = status->nextSlot();
    std::cout << "  envelope: " << status->totalCount() << " slots, signed [" << signedNames
              << "], next "
              << (next ? next->fieldName() + " (" + next->signerName() + ")" : std::string("none"))
              << ", locked " << (status->isLocked ? "yes" : "no") << ", tampered "
              << (status->isTampered ? "yes" : "no") << "\n";
}

void report(const fs::path& path)
{
    std::cout << path.string() << "\n";
    // Declared outside the try block because the inspection, the size printed per signature and
    // the envelope report all use this one read of the file.
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(TestSupport::readFile(path));
    } catch (const std::exception& error) {
        std::cout << "  unreadable: " << error.what() << "\n";
        return;
    }
    const auto inspection = inspectReport(bytes);
    if (inspection.signatures.empty()) std::cout << "  no signatures\n";
    // Incremented before it is printed, so numbering starts at #1 and starts again for each file.
    int number = 0;
    for (const auto& signature : inspection.signatures) {
        const auto end = signature.signedEndOffset();
        std::cout << "  #" << ++number << " "
                  << (signature.subFilter().empty() ? "(no sub-filter)" : signature.subFilter())
                  << "\n     integrity " << rawValue(signature.integrity()) << ", trust "
                  << trustText(signature.trust()) << ", verdict " << name(signature.verdict())
                  << "\n     signed end " << (end ? std::to_string(*end) : "none") << " of "
                  << bytes->size() << ", byteRangeCoversFullFile "
                  << (signature.technicalDetails().byteRangeCoversFullFile ? "yes" : "no") << "\n";
    }
    reportEnvelope(bytes, inspection.signatures);
    // Printed independently of the signature count, so "no signatures" can be followed by
    // "incomplete"; the empty list is then not a full answer.
    if (!inspection.complete) std::cout << "  incomplete\n";
    for (const auto& diagnostic : inspection.diagnostics)
        std::cout << "  " << diagnostic << "\n";
}

std::string plural(std::size_t count, std::string_view noun)
{
    // Only a count of exactly 1 stays singular: 0 gives "0 signers". The plural is a bare "s", so
    // the noun passed in must form its plural that way.
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// "signed by NAME", with the other signatures, the trust list and the authority.
std::string signedText(const std::optional<std::string>& signer, std::size_t otherCount,
                       const Helper::HelperPDFStatus::Trusted* trusted)
{
    // A signer A with two other signatures and the label L gives "signed by A and 2 other
    // signatures, L". A null trusted pointer leaves out both the label and the authority, and is
    // tested before each use.
    std::string text = "signed by " + signer.value_or("an unnamed signer");
    if (otherCount > 0) text += " and " + plural(otherCount, "other signature");
    if (trusted && trusted->standardLabel) text += ", " + *trusted->standardLabel;
    if (trusted && trusted->authority)
        text += ", official document (" + std::string(rawValue(trusted->authority->kind)) + ")";
    return text;
}

// The helper's status case and its payload, as one line.
std::string statusText(const Helper::HelperPDFStatus& status)
{
    using Status = Helper::HelperPDFStatus;
    // std::visit needs one return type for all alternatives. The lambda names std::string because
    // the plain literal in its last branch would otherwise deduce a different type.
    return std::visit(
        [](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, Status::Qualified>) {
                return "qualified: " + signedText(value.signer, value.otherCount, &value);
            } else if constexpr (std::is_same_v<Case, Status::Advanced>) {
                return "advanced: " + signedText(value.signer, value.otherCount, &value);
            } else if constexpr (std::is_same_v<Case, Status::Standard>) {
                return "standard: " + signedText(value.signer, value.otherCount, nullptr);
            } else if constexpr (std::is_same_v<Case, Status::Tampered>) {
                return "tampered: " + value.reason;
            } else if constexpr (std::is_same_v<Case, Status::Pending>) {
                // One signature out of three gives "pending: 1 of 3 signers signed, next B". The
                // noun follows the total, not the signed count.
                return "pending: " + std::to_string(value.signedCount) + " of " +
                       plural(value.total, "signer") + " signed, next " +
                       value.nextSigner.value_or("signer unnamed");
            } else {
                // Takes every alternative not named above, so a case added to the variant compiles
                // and prints as "unsigned" until it gets a branch.
                return "unsigned";
            }
        },
        status.value);
}

void reportStatus(const fs::path& path)
{
    // The name goes out before the file is read, so that a failure completes the same line. The
    // try block spans the inspection too, and an exception from there is also worded "unreadable".
    std::cout << path.filename().string() << "  ";
    try {
        const auto bytes = std::make_shared<const Bytes>(TestSupport::readFile(path));
        std::cout << statusText(Helper::HelperPDFScanner::inspectDetailed(bytes).status) << "\n";
    } catch (const std::exception& error) {
        std::cout << "unreadable: " << error.what() << "\n";
    }
}

// The PDFs below a folder, in name order; a file stands for itself.
void collect(const fs::path& path, std::vector<fs::path>& files)
{
    // Neither existence nor extension is checked for a path that is not a folder; a read that
    // throws is reported later, under that file's name.
    if (!fs::is_directory(path)) {
        files.push_back(path);
        return;
    }
    std::vector<fs::path> found;
    for (const auto& entry :
         fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied)) {
        // Lower-cased in a copy so that "Report.PDF" matches too. The lambda takes unsigned char
        // because std::tolower is undefined for negative values other than EOF.
        auto extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The file type is tested as well, since a folder may itself be named "x.pdf".
        if (entry.is_regular_file() && extension == ".pdf") found.push_back(entry.path());
    }
    // Directory iteration has no specified order. Sorting the local list before appending keeps
    // the arguments in the order given, with name order only inside each folder.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

int usage()
{
    std::cerr << "usage: ze-inspect [--samples DIR] [--unsigned] [--status] [FILE|FOLDER ...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> samplesFolder;
    bool withUnsigned = false;
    bool statusOnly = false;
    std::vector<fs::path> files;
    for (int k = 1; k < argc; ++k) {
        const std::string_view argument = argv[k];
        if (argument == "--samples") {
            // Steps on to the option's value and stops if there is none. The value is taken as it
            // stands, even if it begins with a dash.
            if (++k == argc) return usage();
            samplesFolder = argv[k];
        } else if (argument == "--unsigned") {
            withUnsigned = true;
        } else if (argument == "--status") {
            statusOnly = true;
        } else if (argument.starts_with("-")) {
            // Any other argument with a leading dash ends the run before a report is printed. A
            // file with such a name can be given as "./-name.pdf".
            return usage();
        } else {
            // Folders are expanded during parsing, so options may also follow the files and still
            // apply to all of them.
            collect(argument, files);
        }
    }

    // Held at function scope so that the temporary folder outlives the block below and its samples
    // can still be read by the reporting loop.
    std::optional<TestSupport::TemporaryDirectory> temporary;
    // Also true when the folders given held no PDFs. With both files and --samples, the samples
    // are added after the files.
    if (files.empty() || samplesFolder) {
        // From here samplesFolder is set either way, so only temporary tells which message to
        // print.
        if (!samplesFolder) samplesFolder = temporary.emplace().path();
        fs::create_directories(*samplesFolder);
        for (const auto& sample : TestSupport::signedSamples(withUnsigned)) {
            const auto path = *samplesFolder / sample.fileName;
            TestSupport::writeFile(path, sample.bytes);
            files.push_back(path);
        }
        std::cout << (temporary ? "Signed samples, in a temporary folder (--samples DIR keeps them)"
                                : "Signed samples, written to " + samplesFolder->string())
                  << "\n\n";
    }
    for (const auto& file : files)
        statusOnly ? reportStatus(file) : report(file);
    // Verdicts and unreadable files do not change the exit status; a calling script has to read
    // the output.
    return 0;
}
