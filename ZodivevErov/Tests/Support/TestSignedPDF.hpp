#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// Signed PDFs for end-to-end tests: a small unsigned document, and signatures, document time
// stamps and raw X.509 signatures appended to any file as incremental updates. Each update
// writes a signature dictionary with a fixed-width /ByteRange and a zero-filled /Contents, fills
// the offsets in once the whole file is laid out, makes the value over the two covered ranges
// and writes it into /Contents. Over an encrypted file the dictionary's strings are encrypted
// for its object before anything is filled in, and /Contents stays in clear.
//
//     auto signed1 = appendSignature(unsignedPDF());
//     auto signed2 = appendSignature(signed1.bytes, {.kind = SignatureKind::documentTimeStamp});
namespace TestSupport {

using ZodivevErov::Bytes;

class TestPDF;

struct UnsignedPDFSpec {
    // An empty signature field of that name on the page, for signing into a field.
    std::optional<std::string> emptySignatureField;
    // An unreferenced stream of that many random bytes, to make a large file.
    std::size_t fillerBytes = 0;
};

// One page saying "Hello, signed world" in Helvetica, an /Info title and an /ID; objects 1
// (catalog) to 8 (information), with 6 (form) and 7 (field) only for an empty field, and the
// filler as object 9. Classic cross-reference table; qpdf --check finds nothing.
[[nodiscard]] Bytes unsignedPDF(const UnsignedPDFSpec& spec = {});

enum class SignatureKind {
    cms,               // /Type /Sig, adbe.pkcs7.detached, the RSA signer of cmsTestIdentities
    documentTimeStamp, // /Type /DocTimeStamp, ETSI.RFC3161, the test time-stamping authority
    rawX509,           // /Type /Sig, adbe.x509.rsa_sha1: a PKCS#1 SHA-1 value and /Cert
};

// How /ByteRange is written and which bytes it names. The defaults give "/ByteRange [0 a b c]"
// framing /Contents with its delimiters outside and reaching the end of the file.
struct ByteRangeForm {
    std::string afterKey = " ";           // "" writes "/ByteRange[" (inline arrays only)
    std::string separator = " ";          // between the numbers: "\n", "\r", "\t", "\r\n", ...
    bool spacesInsideBrackets = false;    // "[ 0 a b c ]"
    bool plusSigns = false;               // "+0 +a +b +c"
    std::optional<std::int64_t> indirect; // "/ByteRange N 0 R", the array in object N
    bool rangesTakeDelimiters = false; // the first range ends after "<", the second starts on ">"
    std::int64_t firstOffset = 0;      // where the first range starts (and what it leaves out)
    std::int64_t uncoveredTail = 0;    // bytes at the end of the file the second range leaves out
    // The numbers written in place of the four signed ones (three of them, a negative one, ...);
    // the value is still made over the signed ones.
    std::function<std::string(const std::array<std::int64_t, 4>&)> numbers;
};

struct SignatureSpec {
    SignatureKind kind = SignatureKind::cms;
    std::optional<std::string> subFilter;                         // without slash; default by kind
    std::optional<std::string> signingTime = "D:20240301120000Z"; // /M as written (not for stamps)
    std::optional<std::string> reason;                            // literal strings, ASCII
    std::optional<std::string> location;
    std::string extraEntries; // more entries of the signature dictionary
    ByteRangeForm byteRange;
    std::size_t contentsCapacity = 8192; // bytes /Contents holds (twice as many hex digits)
    // Edits the laid-out file in place, keeping its length, before the value is made over it
    // (damage that the signature covers).
    std::function<void(Bytes& file)> beforeSigning;
    // Makes the value over the covered bytes in place of the kind's own.
    std::function<Bytes(const Bytes& covered)> value;
    // rawX509: the certificates of /Cert (the RSA signer's by default); none writes no /Cert,
    // one a string, more an array.
    std::optional<std::vector<Bytes>> certificates;
    // Fills the named empty signature field (rewritten with /V) instead of adding a field.
    std::optional<std::string> field;
    // Writes more objects into the signed update, given the signature dictionary's number (the
    // widget kid of the filled field, say).
    std::function<void(TestPDF&, std::int64_t signature)> alongside;
    // A usage-rights signature: named by the catalog's /Perms /UR3 and in no field.
    bool usageRights = false;
};

struct SignedPDF {
    Bytes bytes;
    std::int64_t signatureObject = 0;        // the signature dictionary's object number
    std::array<std::int64_t, 4> byteRange{}; // as signed (what `numbers` replaced, if anything)
    std::int64_t signedEnd = 0;              // end of the second range
    std::int64_t contentsAt = 0;             // offset of the "<" of /Contents
    Bytes value;                             // what /Contents holds before its zero padding
};

// The file with one more signature, appended as an incremental update. Throws std::logic_error
// for a spec that cannot be written (a value longer than the capacity, an indirect /ByteRange
// object number already in use, a field that is not an empty signature field) and what the
// file's reading throws.
[[nodiscard]] SignedPDF appendSignature(const Bytes& base, const SignatureSpec& spec = {});

// The bytes of the first range followed by those of the second, as a signer hashes them.
[[nodiscard]] Bytes coveredBytes(const Bytes& file, const std::array<std::int64_t, 4>& byteRange);

// The file as `qpdf <options> in out` writes it, for example with options "--encrypt '' owner
// 256 --"; absent without qpdf or when it fails.
[[nodiscard]] std::optional<Bytes> rewrittenByQpdf(const Bytes& file, const std::string& options);

} // namespace TestSupport
