/*
 * Decides whether a signature's signed bytes still match it and whether what was added to the file
 * afterwards is acceptable. The signature dictionary's byte range is parsed and must frame
 * /Contents before any cryptography runs. The signature is then checked either as a bare PKCS #1
 * value against the listed certificates or as a CMS structure, which also yields the bound signer.
 * Only a signature that gets through this reaches the audit of later changes, whose verdicts are
 * cached by signed end.
 */
#include <charconv>
#include <exception>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/SubFilter.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

using ByteText::count;

// The separators of a byte-range array; a form feed is not one.
[[nodiscard]] constexpr bool isRangeSeparator(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A whole token as a decimal integer with an optional sign ("+" too); absent for anything else,
// an overflow of 64 bits included. from_chars reads no locale.
[[nodiscard]] std::optional<std::int64_t> decimalToken(std::string_view token)
{
    const bool negative = !token.empty() && token.front() == '-';
    if (!token.empty() && (token.front() == '+' || negative)) token.remove_prefix(1);
    // One sign is already stripped, so a lone "-" is now empty and "+-5" is now "-5"; both give no
    // value.
    if (token.empty() || token.front() == '-' || token.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, magnitude);
    if (error != std::errc() || stop != end) return std::nullopt;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
    // Negating in unsigned arithmetic keeps the lowest value defined: a magnitude of 2^63 wraps to
    // itself and converts to the 64-bit minimum, where negating a signed value would overflow.
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The integers between the first "[" of the text and the next "]".
[[nodiscard]] std::optional<std::vector<std::int64_t>> arrayIntegers(std::string_view text)
{
    const auto open = text.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::int64_t> values;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    std::size_t position = 0;
    while (position < inside.size()) {
        while (position < inside.size() && isRangeSeparator(inside[position]))
            ++position;
        const auto start = position;
        while (position < inside.size() && !isRangeSeparator(inside[position]))
            ++position;
        // Trailing separators leave an empty token at the end, which finishes the scan.
        if (position == start) break;
        if (const auto value = decimalToken(inside.substr(start, position - start)))
            values.push_back(*value);
    }
    return values;
}

// Both pairs inside the file, framing /Contents: the first from 0 to its opening delimiter or
// just after it, the second from just after its closing delimiter or on it.
[[nodiscard]] bool framesContents(const ByteRange& range, const RawSignature& signature,
                                  std::int64_t fileSize)
{
    for (const auto& [offset, length] : range) {
        // Comparing with the remaining bytes avoids adding two large numbers. In a file of 1200
        // bytes, offset 960 allows a length up to 240. This relies on parseByteRange having
        // refused negative values.
        if (offset > fileSize || length > fileSize - offset) return false;
    }
    const auto& [firstOffset, firstLength] = range[0];
    if (firstOffset != 0) return false;
    // With "<" at 840 and the hex digits from 841, the first length may be 840 or 841. With ">" at
    // 960, the second offset may likewise be 961 or 960.
    if (firstLength != signature.outerStart && firstLength != signature.payloadStart) return false;
    const auto secondOffset = range[1].first;
    return secondOffset == signature.outerEnd || secondOffset == signature.payloadEnd;
}

// The value of a bare PKCS #1 signature: the content of the OCTET STRING /Contents holds, else
// the bytes themselves.
[[nodiscard]] Bytes rawSignatureValue(const Bytes& cms)
{
    const auto node = ASN1::parse(ByteView(cms));
    if (!node || !node->is(ASN1::Identifier::universal(ASN1::UniversalTag::octetString)))
        return cms;
    return SignedCMS::octetStringBytes(*node);
}

// Whether the certificate the signer identifier names has a key that could check the
// SignerInfo's algorithm: a CMS whose digest matches but whose signature then fails over such a
// key is forged, not merely of unknown origin.
[[nodiscard]] bool namesUsableCertificate(const CMS::Parsed& parsed,
                                          const std::vector<CMS::LightCertificate>& dssCerts)
{
    // Every missing piece, from the candidate to a key or algorithm that cannot be used, answers
    // false, so the caller does not call the signature invalid on this ground.
    const auto candidate = parsed.uniqueSIDCandidate(dssCerts);
    if (!candidate || !candidate->publicKey || !parsed.signatureAlgorithm) return false;
    const auto algorithmNode = ASN1::parse(ByteView(*parsed.signatureAlgorithm));
    if (!algorithmNode) return false;
    const auto algorithm = SignerInfoVerifier::secAlgorithm(*algorithmNode, parsed.digestAlgorithm);
    const auto key = SignerInfoVerifier::secKey(*candidate->publicKey);
    return algorithm && key && key->isAlgorithmSupported(*algorithm);
}

// Turns the audit of later changes into the final integrity. An undetermined verdict becomes
// notChecked, so a failure to decide is reported neither as valid nor as a change.
[[nodiscard]] Integrity audited(std::int64_t signedEnd, AuditVerdicts& audits,
                                const RevisionAudit::SignatureHolds& holds)
{
    switch (audits.verdict(signedEnd, holds)) {
    case RevisionAudit::Verdict::allowed: return Integrity::valid;
    case RevisionAudit::Verdict::disallowed: return Integrity::changedLater;
    case RevisionAudit::Verdict::undetermined: break;
    }
    return Integrity::notChecked;
}

} // namespace

// The lambda keeps a reference to latest, so latest must outlive this object. The reader is
// fetched when the session calls the lambda, not here.
AuditVerdicts::AuditVerdicts(LatestRevision& latest)
    : session_(latest.bytes(), [&latest] { return latest.reader(); })
{
}

RevisionAudit::Verdict AuditVerdicts::verdict(std::int64_t signedEnd,
                                              const RevisionAudit::SignatureHolds& holds)
{
    // Signatures with the same signed end share one verdict, and on a repeat holds is not
    // consulted.
    if (const auto known = known_.find(signedEnd); known != known_.end()) return known->second;
    const auto verdict = session_.verdict(signedEnd, holds);
    // The audit may call holds, which can evaluate another signature and come back into this
    // method, so the map is looked up afresh here instead of reusing an iterator from before the
    // audit.
    known_.insert_or_assign(signedEnd, verdict);
    return verdict;
}

// Reads the range from an array in the dictionary or from the object it refers to. The result is
// absent unless there are exactly four integers, none negative: [0 840 960 240] gives the pairs
// (0, 840) and (960, 240).
std::optional<ByteRange> parseByteRange(std::string_view dictText, LatestRevision& latest)
{
    constexpr std::string_view key = "/ByteRange";
    const auto at = dictText.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto next = at + key.size();
    while (next < dictText.size() && isRangeSeparator(dictText[next]))
        ++next;
    std::optional<std::vector<std::int64_t>> values;
    if (next < dictText.size() && dictText[next] == '[') {
        values = arrayIntegers(dictText.substr(next));
    } else {
        const auto object = PDFReader::objectRef(key, dictText);
        // The reader is requested only for an indirect range, so a direct array needs no parsed
        // document.
        const PDFReader* reader = object ? latest.reader() : nullptr;
        if (reader == nullptr) return std::nullopt;
        try {
            values = arrayIntegers(reader->objectBodyView(*object));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!values || values->size() != 4) return std::nullopt;
    for (const auto value : *values)
        if (value < 0) return std::nullopt;
    const auto& v = *values;
    return ByteRange{{{v[0], v[1]}, {v[2], v[3]}}};
}

IntegrityResult computeIntegrityAndEnd(const Intermediate& record,
                                       const std::vector<CMS::LightCertificate>& dssCerts,
                                       LatestRevision& latest, AuditVerdicts& audits,
                                       const RevisionAudit::SignatureHolds& holds)
{
    IntegrityResult result;
    const auto& file = latest.bytes();
    const auto range = parseByteRange(record.dictString, latest);
    // Leaving here keeps signedEnd and signedContent unset, so callers must not assume they are
    // present.
    if (!range || !record.cms || !framesContents(*range, record.sig, count(*file))) return result;
    // The framing check has bounded this sum by the file size, so it cannot overflow: 960 + 240
    // ends at 1200.
    result.signedEnd = (*range)[1].first + (*range)[1].second;
    result.signedContent = SignedContent{file, {(*range)[0], (*range)[1]}};
    const std::vector<ByteView> parts = result.signedContent->views();

    if (record.subFilter == SubFilter::x509RSASHA1) {
        const Bytes value = rawSignatureValue(*record.cms);
        // The first certificate whose key verifies the value becomes the signer; those without a
        // key are passed over.
        for (const CMS::LightCertificate& certificate : record.x509Certs) {
            if (!certificate.publicKey) continue;
            if (auto digest =
                    SignerInfoVerifier::verifyRawPKCS1(parts, value, *certificate.publicKey)) {
                result.x509Signer = certificate;
                result.x509DigestAlgorithm = std::move(digest);
                break;
            }
        }
        if (!result.x509Signer) {
            // With no certificates nothing could be tried, so the result is notChecked; with some
            // listed and none verifying, it is invalid.
            result.integrity =
                record.x509Certs.empty() ? Integrity::notChecked : Integrity::invalid;
            return result;
        }
    } else {
        auto coverage = SignedCMS::coverage(*record.cms, parts, record.subFilter, dssCerts);
        // Coverage has three states: absent leaves the result as it stands, false is a mismatch,
        // and true goes on to the signer.
        if (!coverage.covered) return result;
        if (!*coverage.covered) {
            result.integrity = Integrity::invalid;
            return result;
        }
        if (record.parsed) {
            // Bound once: where coverage already bound the signer it is the one binding gives.
            result.boundSigner = coverage.signer
                                     ? std::move(coverage.signer)
                                     : bindSigner(*record.parsed, record.facts, record.subFilter,
                                                  result.signedContent, dssCerts);
            // Without a usable certificate an unbound signer is not an error: boundSigner stays
            // empty and the audit still runs.
            if (!result.boundSigner && namesUsableCertificate(*record.parsed, dssCerts)) {
                result.integrity = Integrity::invalid;
                return result;
            }
        }
    }
    // The audit comes last because it can only confirm or lower a signature whose own check did
    // not fail.
    result.integrity = audited(*result.signedEnd, audits, holds);
    return result;
}

} // namespace ZodivevErov::SignatureInspector::detail
