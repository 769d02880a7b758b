#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What poppler's `pdfsig -nocert -no-ocsp` says of each signature it lists, for differential
// tests. pdfsig lists signature form fields only, in the form's order. Callers check
// haveProgram("pdfsig") first.
namespace TestSupport {

struct PdfsigSignature {
    std::string validation;                // "Signature is Valid.", "Digest Mismatch.", ...
    std::string subFilter;                 // its "Signature Type"
    std::string signerName;                // its "Signer Certificate Common Name"
    std::optional<bool> totalDocument;     // "Total document signed" / "Not total document signed"
    std::optional<std::int64_t> signedEnd; // end of the last of its "Signed Ranges"
};

[[nodiscard]] std::vector<PdfsigSignature> pdfsigSignatures(const std::filesystem::path& file);
// The same from text pdfsig wrote earlier.
[[nodiscard]] std::vector<PdfsigSignature> pdfsigListing(const std::string& listing);

// Whether the validation is a verdict on the digest and signature value ("Signature is Valid.",
// "Digest Mismatch.", "Signature is Invalid."); certificate and format complaints are not.
[[nodiscard]] bool isDigestVerdict(const std::string& validation);

} // namespace TestSupport
