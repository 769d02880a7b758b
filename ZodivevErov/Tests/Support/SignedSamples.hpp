#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// A few signed documents that show the main verdicts, for demonstrations and the inspection
// program: all signed from the same unsigned document.
namespace TestSupport {

struct Sample {
    std::string fileName;
    ZodivevErov::Bytes bytes;
};

// "signed.pdf" (one signature), "altered.pdf" (a signed byte changed afterwards),
// "timestamped.pdf" (a signature and a document time stamp), "envelope.pdf" (prepared for two
// signers, the first of them signed) and, when qpdf is installed,
// "encrypted.pdf" (AES-256 with an empty user password, then signed); with `withUnsigned` first
// "unsigned.pdf", the document they were signed from.
[[nodiscard]] std::vector<Sample> signedSamples(bool withUnsigned);

} // namespace TestSupport
