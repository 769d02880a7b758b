#include <exception>
#include <map>
#include <set>
#include <string>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/UTF8.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov::SignatureInspector {

namespace {

using namespace detail;

// What the catalog of the newest revision says about the whole document.
struct CatalogFacts {
    std::optional<std::int64_t> permission;
    bool fieldLock = false;
    std::set<std::int64_t> usageRights;
};

CatalogFacts catalogFacts(const PDFReader* reader)
{
    CatalogFacts facts;
    if (reader == nullptr) return facts;
    const auto root = PDFReader::objectRef("/Root", reader->trailerDict);
    if (!root) return facts;
    try {
        const PDFText rootDict =
            PDFReader::dictionaryBody(ByteText::bytesOf(reader->objectBodyView(*root)), 0);
        facts.permission = PDFStructure::readDocMDPPermission(rootDict, *reader);
        facts.fieldLock = PDFStructure::fieldLockMatches(
            PDFStructure::resolveAcroForm(rootDict, *reader), std::nullopt, *reader);
        facts.usageRights = usageRightsObjectNumbers(rootDict, *reader);
    } catch (const std::exception&) {
        // An unreadable catalog leaves what was read; the readers report their own trouble as
        // absent values.
    }
    return facts;
}

// A text entry of the dictionary, decrypted with its object's key when strings are encrypted;
// bytes that do not decrypt are taken as they stand.
std::optional<std::string> textEntry(std::string_view key, ByteView dictBytes,
                                     const PDFReader* reader, std::optional<ObjectHeader> header)
{
    auto raw = parseRawStringBytes(key, dictBytes);
    if (!raw) return std::nullopt;
    if (reader != nullptr && reader->crypt && header && !reader->crypt->stringsAreClear) {
        try {
            *raw = reader->crypt->decrypt(*raw, header->objNum, header->gen);
        } catch (const std::exception&) {
        }
    }
    return decodePDFTextBytes(*raw);
}

std::optional<std::string> trimmedText(std::optional<std::string> text)
{
    if (!text) return std::nullopt;
    const std::string_view trimmed = UnicodeText::trimmedView(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Steps 2 to 6 for one signature dictionary: everything before its integrity.
Intermediate readRecord(const RawSignature& raw, ByteView file, const PDFReader* reader,
                        std::optional<ObjectHeader> header)
{
    Intermediate record;
    record.sig = raw;
    const ByteView dictBytes = file.subspan(static_cast<std::size_t>(raw.dictStart),
                                            static_cast<std::size_t>(raw.dictEnd - raw.dictStart));
    record.dictString = utf8Repaired(dictBytes);
    record.subFilter = parseName("/SubFilter", record.dictString).value_or("");
    if (const auto date = textEntry("/M", dictBytes, reader, header))
        record.pdfDate = parsePDFDate(*date);
    record.location = trimmedText(textEntry("/Location", dictBytes, reader, header));
    record.reason = trimmedText(textEntry("/Reason", dictBytes, reader, header));
    const ByteView payload =
        file.subspan(static_cast<std::size_t>(raw.payloadStart),
                     static_cast<std::size_t>(raw.payloadEnd - raw.payloadStart));
    record.cms = raw.isHex ? hexDecodeTrimmed(payload) : literalDecodeTrimmed(payload);
    if (record.subFilter == SubFilter::x509RSASHA1) {
        record.x509Certs = parseX509CertEntries(
            dictBytes, reader && reader->crypt ? &*reader->crypt : nullptr, header);
    } else if (record.cms) {
        record.parsed = CMS::parse(*record.cms);
        record.facts = SignedCMS::facts(*record.cms);
    }
    return record;
}

// Whether the usage-rights reference `objNum` was granted when the signature was made: the
// catalog of the revision its byte range signs names it. A catalog written later may name any
// signature, and would otherwise hide one whose document was changed. Each signed end is read
// once, and at most `maximumEvaluatedSignatures` of them: past that, nothing more is hidden.
class UsageRightsGrants {
public:
    explicit UsageRightsGrants(LatestRevision& latest) : latest_(latest) {}

    [[nodiscard]] bool grantedWhenSigned(std::int64_t objNum, const RawSignature& raw,
                                         ByteView file)
    {
        const auto dictText =
            utf8Repaired(file.subspan(static_cast<std::size_t>(raw.dictStart),
                                      static_cast<std::size_t>(raw.dictEnd - raw.dictStart)));
        const auto range = parseByteRange(dictText, latest_);
        if (!range) return false;
        const auto [offset, length] = (*range)[1];
        const auto size = ByteText::count(*latest_.bytes());
        if (offset > size || length > size - offset) return false;
        const auto signedEnd = offset + length;
        auto known = named_.find(signedEnd);
        if (known == named_.end()) {
            if (named_.size() == maximumEvaluatedSignatures) return false;
            known = named_.emplace(signedEnd, namedAt(signedEnd)).first;
        }
        return known->second.contains(objNum);
    }

private:
    [[nodiscard]] std::set<std::int64_t> namedAt(std::int64_t signedEnd) const
    {
        try {
            const auto reader =
                PDFReader::parse(latest_.bytes(), static_cast<std::size_t>(signedEnd));
            const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
            if (!root) return {};
            const PDFText rootDict =
                PDFReader::dictionaryBody(ByteText::bytesOf(reader.objectBodyView(*root)), 0);
            return usageRightsObjectNumbers(rootDict, reader);
        } catch (const std::exception&) {
            return {};
        }
    }

    LatestRevision& latest_;
    std::map<std::int64_t, std::set<std::int64_t>> named_;
};

// The entry a document time stamp adds to the trusted times: its token verified, its authority
// anchored and valid at the generation time.
std::optional<DocumentTimestamp> documentTimestamp(const Intermediate& record,
                                                   const OfflineValidation::DSSStore& store,
                                                   const TrustContext& trust)
{
    if (record.subFilter != SubFilter::documentTimeStamp || record.integrity != Integrity::valid ||
        !record.signedEndOffset || !record.facts || !record.facts->genTime || !record.parsed) {
        return std::nullopt;
    }
    // The signer bound through the token's signed attributes; a token without them binds nothing.
    if (!record.parsed->signedAttributes || !record.boundSigner) return std::nullopt;
    CertificatePool pool = mergedCerts({}, record.parsed->certificates);
    pool = mergedCerts(pool, store.certificates);
    pool = mergedCerts(pool, trust.bundledPool());
    const auto chain = buildTrustedChain(*record.boundSigner, pool, true, trust);
    if (!chain || !chainValidAt(chain->chain, *record.facts->genTime)) return std::nullopt;
    return DocumentTimestamp{*record.signedEndOffset, *record.facts->genTime};
}

// The entry standing for every signature the report did not evaluate.
SignatureInfo standIn()
{
    return SignatureInfo(std::nullopt, std::nullopt, "", Integrity::notChecked, false, false,
                         TrustStatus::unverified(), std::nullopt, QualificationVerdict::invalid,
                         std::nullopt, std::nullopt, false, std::nullopt, TechnicalDetails{});
}

InspectionReport inspectFile(std::shared_ptr<const Bytes> pdf, const TrustContext& trust)
{
    InspectionReport report;
    if (!pdf) return report;
    const ByteView file(*pdf);
    LatestRevision latest(pdf);
    const PDFReader* reader = latest.reader();
    const auto store = OfflineValidation::DSSStore::parse(reader);
    const CatalogFacts catalog = catalogFacts(reader);
    const SignatureScan scan = locateSignatureDicts(file);

    DocumentFacts document{
        store, trust, ByteText::count(file), catalog.permission, catalog.fieldLock, {}};
    // Certificates the store carries are checked once for every signature and time stamp.
    const SignerInfoVerifier::MemoScope memo(*document.verificationMemo);
    AuditVerdicts audits(latest);
    // Each signature is read and checked once, whether the pass reaches it first or an earlier
    // signature's audit asks whether it holds.
    struct Evaluated {
        Intermediate record;
        IntegrityResult integrity;
    };
    std::map<std::int64_t, Evaluated> evaluated;
    RevisionAudit::SignatureHolds holds;
    const auto evaluate = [&](const RawSignature& raw,
                              const std::optional<ObjectHeader>& header) -> Evaluated& {
        if (const auto known = evaluated.find(raw.dictStart); known != evaluated.end()) {
            return known->second;
        }
        Intermediate record = readRecord(raw, file, reader, header);
        auto integrity = computeIntegrityAndEnd(record, store.certificates, latest, audits, holds);
        return evaluated
            .insert_or_assign(raw.dictStart, Evaluated{std::move(record), std::move(integrity)})
            .first->second;
    };
    // A signature widget added after a signature may cover the signed page only when its own
    // signature holds: integrity neither invalid nor changedLater. That signature ends later
    // than the one being audited, so asking for it goes forward through the file and ends.
    std::map<std::int64_t, bool> held;
    holds = [&](std::int64_t n) {
        if (const auto known = held.find(n); known != held.end()) return known->second;
        held.emplace(n, false);
        for (const RawSignature& raw : scan.signatures) {
            const auto header = precedingObjectHeader(raw.dictStart, file);
            if (!header || header->objNum != n) continue;
            const auto integrity = evaluate(raw, header).integrity.integrity;
            return held[n] =
                       integrity != Integrity::invalid && integrity != Integrity::changedLater;
        }
        return false;
    };
    UsageRightsGrants grants(latest);
    std::vector<Intermediate> records;
    std::int64_t unchecked = 0;
    for (const RawSignature& raw : scan.signatures) {
        const auto header = precedingObjectHeader(raw.dictStart, file);
        if (header && catalog.usageRights.contains(header->objNum) &&
            grants.grantedWhenSigned(header->objNum, raw, file)) {
            continue;
        }
        if (records.size() == maximumEvaluatedSignatures) {
            ++unchecked;
            continue;
        }
        auto& checked = evaluate(raw, header);
        Intermediate record = std::move(checked.record);
        IntegrityResult integrity = std::move(checked.integrity);
        record.integrity = integrity.integrity;
        record.signedEndOffset = integrity.signedEnd;
        record.signedContent = std::move(integrity.signedContent);
        record.x509Signer = std::move(integrity.x509Signer);
        record.x509DigestAlgorithm = std::move(integrity.x509DigestAlgorithm);
        record.boundSigner = std::move(integrity.boundSigner);
        if (auto stamp = documentTimestamp(record, store, trust))
            document.docTimestamps.push_back(*stamp);
        records.push_back(std::move(record));
    }

    report.signatures.reserve(records.size() + 1);
    for (const Intermediate& record : records)
        report.signatures.push_back(makeSignatureInfo(record, document));
    if (!scan.complete) {
        report.diagnostics.push_back("signature scan stopped at offset " +
                                     std::to_string(scan.stoppedAt.value_or(0)));
    }
    if (unchecked > 0) {
        report.diagnostics.push_back(std::to_string(unchecked) +
                                     " signatures after the first 256 were not checked");
    }
    if (!report.diagnostics.empty()) {
        report.complete = false;
        report.signatures.push_back(standIn());
    }
    return report;
}

// Only exhaustion gets here (every reader narrows its own failures): a list cut short must not
// pass for the whole.
InspectionReport exhausted()
{
    InspectionReport report;
    report.complete = false;
    report.signatures.push_back(standIn());
    return report;
}

} // namespace

InspectionReport inspectReport(std::shared_ptr<const Bytes> pdf, const TrustContext& trust)
{
    try {
        return inspectFile(std::move(pdf), trust);
    } catch (const std::exception&) {
        return exhausted();
    }
}

InspectionReport inspectReport(ByteView pdf, const TrustContext& trust)
{
    std::shared_ptr<const Bytes> copy;
    try {
        copy = std::make_shared<const Bytes>(pdf.begin(), pdf.end());
    } catch (const std::exception&) {
        return exhausted();
    }
    return inspectReport(std::move(copy), trust);
}

std::vector<SignatureInfo> inspect(std::shared_ptr<const Bytes> pdf, const TrustContext& trust)
{
    return inspectReport(std::move(pdf), trust).signatures;
}

std::vector<SignatureInfo> inspect(ByteView pdf, const TrustContext& trust)
{
    return inspectReport(pdf, trust).signatures;
}

} // namespace ZodivevErov::SignatureInspector
