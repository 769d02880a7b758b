#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Support/References.hpp"
#include "ZodivevErov/Bytes.hpp"

// Signatures made by poppler's own signer, pdfsig, with the RSA signer of cmsTestIdentities: the
// updates another real writer appends to our files. The identity goes into an NSS database made
// once per process (certutil, pk12util); every call works in a folder of its own, so threads and
// forked children may sign at once.
//
//     if (const auto* signer = popplerSigner()) signed2 = signer->addSignature(signed1);
namespace TestSupport {

class PopplerSigner {
public:
    // The process's signer; null when pdfsig, certutil or pk12util is missing or the database
    // could not be made.
    [[nodiscard]] static const PopplerSigner* available();

    // `pdfsig -add-signature`: a new invisible signature field, named `field` or a random name
    // when empty (poppler adds its font to the form's /DR as /popplerfont). Absent when pdfsig
    // fails.
    [[nodiscard]] std::optional<ZodivevErov::Bytes>
    addSignature(const ZodivevErov::Bytes& file, const std::string& field = "") const;

    // `pdfsig -sign FIELD`: the named empty signature field signed. Absent when pdfsig fails.
    [[nodiscard]] std::optional<ZodivevErov::Bytes> signField(const ZodivevErov::Bytes& file,
                                                              const std::string& field) const;

private:
    explicit PopplerSigner(std::filesystem::path database) : database_(std::move(database)) {}
    [[nodiscard]] std::optional<ZodivevErov::Bytes> run(const ZodivevErov::Bytes& file,
                                                        const std::string& options) const;

    std::filesystem::path database_;
};

// For a test: the process's signer, or null after recording a failure where references are
// required.
[[nodiscard]] inline const PopplerSigner* popplerSigner()
{
    const auto* signer = PopplerSigner::available();
    return referencePresent(signer != nullptr, "pdfsig, certutil or pk12util not installed")
               ? signer
               : nullptr;
}

} // namespace TestSupport
