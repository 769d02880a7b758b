#pragma once

#include <string>
#include <vector>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

// What a crafted update can make the verdict and the helper say about a signed document: one
// row per file, asserting the first signature's integrity, trust and verdict, the helper's
// status, and, through a viewer that is not ours, that the row's file really shows what the row
// claims.
namespace AlteredAfterSigning {

using ZodivevErov::Bytes;
using ZodivevErov::SignatureInspector::Integrity;

// The library's verdicts under a trust list that lists the test signer's CA (so that a signature
// that holds reaches a regime), and the helper's reading of them.
struct Judged {
    std::vector<ZodivevErov::SignatureInspector::SignatureInfo> signatures;
    Helper::HelperPDFScanner::DetailedInspection inspection;
};
[[nodiscard]] Judged judged(const Bytes& file);

// How a row proves what a viewer shows.
enum class Witness {
    none,
    // pdftotext shows the altered amount
    popplerText,
    // mutool shows the altered amount
    mupdfText,
    // poppler draws the whole file otherwise than the revision the first signature signed
    popplerPixels,
    // poppler prints the altered amount
    popplerPrintedText,
    // mupdf draws the whole file otherwise than the revision the first signature signed
    mupdfPixels,
};

struct Row {
    std::string name;
    Bytes file;
    // The first signature's; every signature of a `valid` row must be valid.
    Integrity expected;
    Witness witness = Witness::none;
};

// Checks one row (inside a SCOPED_TRACE of its name). A changed row reads changedLater or
// notChecked with an untrusted issuer, verdict invalid and the helper's tampered status; a
// valid row keeps every signature valid and the helper shows it as signed.
void check(const Row& row);

} // namespace AlteredAfterSigning
