/*
 * Completes an assembled PDF in place by filling in its /ByteRange, having the bytes around the
 * /Contents placeholder signed, and writing the CMS back into that gap as hex. The byte range is
 * written before signing because it lies in the covered bytes, and every step keeps the file's
 * length. The source's optional abilities are found by dynamic_cast, and a CMS not marked as a
 * test payload is checked against the content before it is embedded. A separate check compares the
 * page texts of a repaired source with those of the sealed result.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Platform/PDFPages.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningDiagnostics.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov {

namespace {

using ByteText::count;

// The trailing space is part of the pattern, so the code that assembles the signature dictionary
// has to write one between the key and its "<".
constexpr std::string_view contentsKey = "/Contents ";
// Ends after the fixed first 0 and its space, so the end of a match is the first digit of the
// first ten-digit field.
constexpr std::string_view byteRangePlaceholder = "/ByteRange [0 ";
constexpr std::int64_t byteRangeFieldWidth = 10;

// Where the /Contents hex string and the first /ByteRange field stand.
struct Placeholders {
    std::int64_t lt = 0; // the "<" of /Contents
    std::int64_t gt = 0; // its ">"
    std::int64_t byteRangeField = 0;
};

// Both searches start at `from`, so a page's /Contents entry or an earlier signature ahead of that
// position is not picked up. The two keys may stand in either order. Whatever is missing is
// reported as an internal error, since the placeholders are expected in the assembled PDF.
Placeholders findPlaceholders(ByteView file, std::int64_t from)
{
    const auto contents = PAdESSealer::firstRange(contentsKey, file, from);
    if (!contents) throw SigningError::pdf("internal: /Contents token not found in assembled PDF");
    std::int64_t lt = *contents + count(contentsKey);
    while (lt < count(file) && ByteText::byteAt(file, lt) == ' ')
        ++lt;
    if (lt >= count(file) || ByteText::byteAt(file, lt) != '<') {
        throw SigningError::pdf("internal: /Contents value is not a hex string");
    }
    // Hex digits contain no ">", so the first one after the "<" closes the string.
    const auto gt = PAdESSealer::firstRange(">", file, lt + 1);
    if (!gt) throw SigningError::pdf("internal: unterminated /Contents hex string");
    const auto byteRange = PAdESSealer::firstRange(byteRangePlaceholder, file, from);
    if (!byteRange) throw SigningError::pdf("internal: /ByteRange placeholder not found");
    return {lt, *gt, *byteRange + count(byteRangePlaceholder)};
}

// Writes the number as ten digits with leading zeros over the field at `at`.
void writeByteRangeField(Bytes& file, std::int64_t at, std::int64_t value)
{
    const std::string digits = std::to_string(value);
    // Must come before the padding is computed: with eleven digits the padding would be -1 and the
    // copy below would begin one byte ahead of the field.
    if (count(digits) > byteRangeFieldWidth) {
        throw SigningError::pdf("internal: ByteRange value " + digits + " exceeds 10 digits");
    }
    // The field must lie within the file: a damaged buffer may end inside it.
    if (at + byteRangeFieldWidth > count(file)) {
        throw SigningError::pdf("internal: /ByteRange placeholder not found");
    }
    auto* field = file.data() + at;
    // The value 1010 gives six zeros here and its four digits in the copy that follows.
    std::fill_n(field, byteRangeFieldWidth - count(digits), static_cast<std::uint8_t>('0'));
    std::memcpy(field + (byteRangeFieldWidth - count(digits)), digits.data(), digits.size());
}

// The CMS and what came with it, through the abilities the source offers.
DetachedSignature obtainSignature(CMSSource& source, ByteView content)
{
    // A source of this kind delivers the whole result in one call and is preferred; the separate
    // abilities below are then not asked.
    if (auto* result = dynamic_cast<SignatureResultSource*>(&source)) {
        return result->detachedSignature(content);
    }
    DetachedSignature signature;
    signature.cms = source.detachedCMS(content);
    // Asked after detachedCMS, so a source that gathers this material while signing can hand it
    // over.
    if (const auto* revocation = dynamic_cast<const RevocationProviding*>(&source)) {
        signature.revocationMaterial = revocation->revocationMaterial();
    }
    if (const auto* reporting = dynamic_cast<const TestPayloadReporting*>(&source)) {
        signature.isTestPayload = reporting->returnedTestPayload();
    }
    return signature;
}

// The coverage check comes first, and the facts it returns feed the log. A time stamp is logged by
// its imprint and returns early, as the SubFilter lines concern signatures. The SubFilter named is
// chosen by the source's type, not by the CMS. A CAdES source whose CMS lacks
// signing-certificate-v2 gets a warning and sealing goes on.
void checkAndReport(const Bytes& cms, ByteView content, SealKind kind, const CMSSource& source)
{
    const SignedCMS::Facts facts = SignedCMS::requireCovers(cms, content, kind);
    if (kind == SealKind::documentTimestamp) {
        SigningDiagnostics::log("seal: time stamp imprint " +
                                SignedCMS::name(facts.imprintAlgorithm));
        return;
    }
    const bool cades = dynamic_cast<const CAdESSignatureSource*>(&source) != nullptr;
    SigningDiagnostics::log(
        "seal: CMS digest " + SignedCMS::name(facts.digestAlgorithm) + ", signing-certificate-v2 " +
        (facts.hasSigningCertificateV2 ? "yes" : "no") + ", SubFilter " +
        std::string(cades ? SubFilter::cadesDetached : SubFilter::pkcs7Detached));
    if (cades && !facts.hasSigningCertificateV2) {
        SigningDiagnostics::log(
            "seal: warning, CAdES source returned a CMS without signing-certificate-v2");
    }
}

} // namespace

// The upper bound is half of the largest 64-bit value less 2, so 2 * capacity + 2 still fits. A
// capacity outside the range ends the process instead of throwing, so callers must check a value
// they did not choose themselves.
PAdESSealer::PAdESSealer(std::int64_t contentsByteCapacity, SealKind kind)
    : capacity_(contentsByteCapacity), kind_(kind)
{
    // The placeholder holds 2 * capacity hex digits and its brackets.
    if (contentsByteCapacity < 1 ||
        contentsByteCapacity > (std::numeric_limits<std::int64_t>::max() - 2) / 2) {
        std::fprintf(stderr,
                     "PAdESSealer: contentsByteCapacity %lld must be at least 1 and "
                     "its doubling must not overflow\n",
                     static_cast<long long>(contentsByteCapacity));
        std::abort();
    }
}

// With "<" at 1000, ">" at 1009 and a length of 1100, the fields become 1000, 1010 and 90, and the
// content signed is 1090 bytes long. If signing or a check throws, the tail has not yet been moved
// back, so the buffer is no complete PDF and must not be written out.
DetachedSignature PAdESSealer::fillByteRangeAndSign(Bytes& file, std::int64_t signatureObjectAt,
                                                    CMSSource& source) const
{
    const Placeholders at = findPlaceholders(file, signatureObjectAt);
    const std::int64_t length = count(file);
    const std::int64_t tailStart = at.gt + 1;
    writeByteRangeField(file, at.byteRangeField, at.lt);
    // One separator stands between two fields, so they start 11 bytes apart.
    writeByteRangeField(file, at.byteRangeField + byteRangeFieldWidth + 1, tailStart);
    writeByteRangeField(file, at.byteRangeField + 2 * (byteRangeFieldWidth + 1),
                        length - tailStart);

    // The covered content is the file without the placeholder: the short tail after it moves
    // down over it, so the source reads the file's own buffer and no copy is made. The tail
    // goes back once the CMS is known.
    const std::int64_t tailLength = length - tailStart;
    auto* const base = file.data();
    std::memmove(base + at.lt, base + tailStart, static_cast<std::size_t>(tailLength));
    const ByteView content(base, static_cast<std::size_t>(at.lt + tailLength));

    // `content` views the file's own buffer, so it holds the covered bytes just until the tail
    // moves back. Signing and the check in checkAndReport both have to finish before that.
    DetachedSignature signature = obtainSignature(source, content);
    if (signature.isTestPayload) {
        SigningDiagnostics::log("seal: test payload embedded unchecked");
    } else {
        checkAndReport(signature.cms, content, kind_, source);
    }

    if (count(signature.cms) > capacity_) {
        throw SigningError::pdf("CMS (" + std::to_string(signature.cms.size()) +
                                " bytes) exceeds /Contents capacity (" + std::to_string(capacity_) +
                                " bytes)");
    }
    // The capacity is what the constructor was given, the room is what the file really holds.
    // Testing both keeps the hex from running over the ">" when the placeholder was built with
    // another size.
    const std::int64_t room = at.gt - at.lt - 1;
    const std::int64_t hexLength = 2 * count(signature.cms);
    if (hexLength > room) {
        throw SigningError::pdf("internal: hex (" + std::to_string(hexLength) +
                                ") longer than placeholder (" + std::to_string(room) + ")");
    }

    // Has to precede the writes below, because the tail still occupies the placeholder's bytes and
    // would be overwritten. memmove is needed, as the two places overlap when the tail is longer
    // than the placeholder.
    std::memmove(base + tailStart, base + at.lt, static_cast<std::size_t>(tailLength));
    base[at.lt] = '<';
    const Bytes hex = hexEncode(signature.cms);
    std::copy(hex.begin(), hex.end(), base + at.lt + 1);
    // Unused digits stay zeros: a 3-byte CMS in a capacity of 4 fills six digits and leaves two.
    std::fill(base + at.lt + 1 + hexLength, base + at.gt, static_cast<std::uint8_t>('0'));
    base[at.gt] = '>';
    return signature;
}

// Compares page count and page text, not appearance. An original that cannot be opened gives
// nothing to compare with and passes; a sealed file that cannot be opened fails.
void PAdESSealer::requireSameRendering(ByteView original, ByteView sealed)
{
    const auto before = Platform::PDFPages::read(original);
    if (!before.opened) return;
    const auto after = Platform::PDFPages::read(sealed);
    const auto failure = [] {
        return SigningError::pdf("repaired source would not seal to the same document");
    };
    if (!after.opened || after.pageTexts.size() != before.pageTexts.size()) throw failure();
    for (std::size_t page = 0; page < before.pageTexts.size(); ++page) {
        auto expected = UnicodeText::scalarsWithoutWhiteSpace(before.pageTexts[page]);
        auto found = UnicodeText::scalarsWithoutWhiteSpace(after.pageTexts[page]);
        // Sorting drops the reading order, which may differ between two extractions: "ab c" and "c
        // ba" both become a, b, c. A lost, added or repeated character still shows up.
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        if (expected != found) throw failure();
    }
}

// Gives exactly two digits for each byte, high half first, so 0x3F becomes "3f"; the length
// computed in fillByteRangeAndSign relies on that.
Bytes PAdESSealer::hexEncode(ByteView data)
{
    static constexpr char digits[] = "0123456789abcdef";
    Bytes out;
    out.reserve(data.size() * 2);
    for (const auto byte : data) {
        out.push_back(static_cast<std::uint8_t>(digits[byte >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[byte & 0x0F]));
    }
    return out;
}

// A negative start is raised to 0, so the search begins at the first byte.
std::optional<std::int64_t> PAdESSealer::firstRange(std::string_view pattern, ByteView bytes,
                                                    std::int64_t from)
{
    return PDFReader::firstRange(pattern, bytes, std::max<std::int64_t>(from, 0));
}

} // namespace ZodivevErov
