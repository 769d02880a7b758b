/*
 * Loads the document security store from a parsed PDF and tells whether it holds validation
 * material for a signature. DSSStore::parse goes from the trailer to the catalog and its /DSS
 * dictionary, then reads the certificate, OCSP and CRL streams that its arrays reference, and last
 * the /VRI entries. The helpers turn a SigningError into an absent value or carry on with what
 * they have, so a damaged object drops out and the rest is still read. hasValidationMaterial works
 * on the finished store alone and needs no reader.
 */
#include "ZodivevErov/OfflineValidation.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::OfflineValidation {
namespace {

// The first dictionary of object n's body; absent when the object cannot be read.
std::optional<PDFText> objectDictionary(const PDFReader& reader, std::int64_t n)
{
    try {
        return PDFText(reader.objectDictionaryView(n));
    } catch (const SigningError&) {
        return std::nullopt;
    }
}

// The dictionary under `key`: the object it references when that reads, else the first
// dictionary after the key. Absent when neither exists.
std::optional<PDFText> referencedOrInlineDictionary(std::optional<std::int64_t> ref,
                                                    std::string_view key, PDFTextView text,
                                                    const PDFReader& reader)
{
    if (ref) {
        if (auto dictionary = objectDictionary(reader, *ref)) return dictionary;
    }
    try {
        return PDFStructure::inlineDictValue(key, text);
    } catch (const SigningError&) {
        return std::nullopt;
    }
}

// A stream's payload as stored at a byte offset, decrypted when the file's streams are
// encrypted and decoded by its filters. A step that fails keeps what it was given; absent when
// the stream itself cannot be found.
std::optional<Bytes> streamPayload(const PDFReader& reader, std::int64_t n)
{
    PDFText dict;
    Bytes payload;
    try {
        std::tie(dict, payload) = reader.rawStream(n);
    } catch (const SigningError&) {
        return std::nullopt;
    }
    // Decryption has to come before the filters, since a PDF stream is encrypted after it has been
    // encoded.
    if (reader.crypt && !reader.crypt->streamsAreClear) {
        try {
            payload = reader.crypt->decrypt(payload, n, 0);
        } catch (const SigningError&) {
        }
    }
    // When decoding fails the payload stays as it was, and the ASN.1 parsers of the caller decide
    // whether it is usable.
    try {
        payload = PDFReader::decodeStream(payload, dict);
    } catch (const SigningError&) {
    }
    return payload;
}

// The span points into `numbers`, so the caller must keep that vector alive in a variable while
// looping. The limit counts references, not successes: of 300 numbers with a limit of 256 the last
// 44 are never tried, even if earlier ones did not read.
std::span<const std::int64_t> firstOf(const std::vector<std::int64_t>& numbers, std::size_t limit)
{
    return std::span(numbers).first(std::min(numbers.size(), limit));
}

// ASCII only, whatever the process locale says.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string upperCased(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

const DSSStore& DSSStore::empty()
{
    static const DSSStore store;
    return store;
}

std::vector<std::int64_t> DSSStore::resolveRefArray(std::string_view key, PDFTextView dictionary,
                                                    const PDFReader& reader)
{
    // Only a referenced object that throws leads to the fallback below. One that reads but holds
    // no references gives an empty result at once.
    if (const auto ref = PDFReader::objectRef(key, dictionary)) {
        try {
            return PDFStructure::arrayRefs(reader.objectBodyView(*ref));
        } catch (const SigningError&) {
        }
    }
    return PDFStructure::refs(key, dictionary);
}

std::map<std::string, DSSStore::VRIEntry> DSSStore::parseVRI(PDFTextView dssBody,
                                                             const PDFReader& reader)
{
    std::map<std::string, VRIEntry> entries;
    const auto vri = referencedOrInlineDictionary(PDFReader::objectRef("/VRI", dssBody), "/VRI",
                                                  dssBody, reader);
    if (!vri) return entries;
    const PDFTextView text = *vri;
    // The scan uses one index for both forms, so octet n of `bytes` must correspond to character n
    // of `text`.
    const Bytes bytes = PDFReader::bytesOfText(text);

    // Every name at any depth; an entry key is a name of exactly 40 hexadecimal digits.
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') {
            ++i;
            continue;
        }
        const std::size_t start = i + 1;
        std::size_t end = start;
        while (end < text.size() && !PDFByteUtilities::isWhitespace(bytes[end]) &&
               !PDFByteUtilities::isDelimiter(bytes[end])) {
            ++end;
        }
        // Goes on right after the name, not after its value, which is why names nested inside an
        // entry are visited too. They do no harm: /Cert or /OCSP has 4 characters, not 40. For a
        // lone slash `end` equals `start`, which is still one past the slash, so the loop always
        // advances.
        i = end;
        const PDFTextView name = text.substr(start, end - start);
        if (name.size() != 40 || !std::all_of(name.begin(), name.end(), isHexDigit)) continue;

        // A reference that cannot be read does not fall back to an inline dictionary.
        std::optional<PDFText> entry;
        if (const auto ref = PDFStructure::leadingRef(text.substr(end))) {
            entry = objectDictionary(reader, *ref);
        } else {
            // With no dictionary to read after the name, `entry` stays absent and the name is
            // passed over.
            try {
                entry = PDFReader::dictionaryBody(bytes, static_cast<std::int64_t>(end));
            } catch (const SigningError&) {
            }
        }
        if (!entry) continue;
        const auto refSet = [&](std::string_view key) {
            const auto numbers = resolveRefArray(key, *entry, reader);
            return std::set<std::int64_t>(numbers.begin(), numbers.end());
        };
        // Upper-casing makes the key match the upper-case digest that hasValidationMaterial looks
        // up. Two names that differ only in case become one key, and the later entry replaces the
        // earlier.
        entries.insert_or_assign(upperCased(PDFText(name)),
                                 VRIEntry{refSet("/Cert"), refSet("/OCSP"), refSet("/CRL")});
    }
    return entries;
}

DSSStore DSSStore::parse(const PDFReader* reader)
{
    if (!reader) return empty();
    const auto root = PDFReader::objectRef("/Root", reader->trailerDict);
    if (!root) return empty();
    const auto catalog = objectDictionary(*reader, *root);
    if (!catalog) return empty();
    const auto dss = referencedOrInlineDictionary(PDFReader::topLevelObjectRef("/DSS", *catalog),
                                                  "/DSS", *catalog, *reader);
    if (!dss) return empty();

    // Up to here a failure means an empty store; from here on it costs only the item concerned.
    DSSStore store;
    std::unordered_set<std::string> seen;
    const auto addCertificate = [&](CMS::LightCertificate certificate) {
        // insert reports false for a fingerprint already seen. Both loops below share `seen`, so a
        // certificate from /Certs wins over the same one embedded in a response.
        if (seen.insert(certificate.sha256Hex).second) {
            store.certificates.push_back(std::move(certificate));
        }
    };
    const auto certificateRefs = resolveRefArray("/Certs", *dss, *reader);
    for (const std::int64_t n : firstOf(certificateRefs, certificateLimit)) {
        const auto payload = streamPayload(*reader, n);
        if (!payload) continue;
        const auto node = ASN1::parse(*payload);
        if (!node) continue;
        if (auto certificate = CMS::LightCertificate::make(*node)) {
            addCertificate(std::move(*certificate));
        }
    }
    const auto ocspRefs = resolveRefArray("/OCSPs", *dss, *reader);
    for (const std::int64_t n : firstOf(ocspRefs, ocspLimit)) {
        const auto payload = streamPayload(*reader, n);
        if (!payload) continue;
        auto response = ParsedOCSP::parse(*payload);
        if (!response) continue;
        // Copies the certificates, because the response keeps its own list and is moved into the
        // store just after; the move must stay last.
        for (const auto& certificate : response->certificates)
            addCertificate(certificate);
        store.ocsps.push_back(std::move(*response));
    }
    const auto crlRefs = resolveRefArray("/CRLs", *dss, *reader);
    for (const std::int64_t n : firstOf(crlRefs, crlLimit)) {
        const auto payload = streamPayload(*reader, n);
        if (!payload) continue;
        if (auto crl = ParsedCRL::parse(*payload)) store.crls.push_back(std::move(*crl));
    }
    // The entries hold bare object numbers, which are not compared with the objects loaded above.
    // An entry may therefore name an object that did not read or lies beyond a limit.
    store.vriEntries = parseVRI(*dss, *reader);
    return store;
}

bool DSSStore::hasValidationMaterial(std::optional<ByteView> cms, const CMS::LightCertificate* leaf,
                                     std::span<const CMS::LightCertificate* const> chain,
                                     const std::vector<ParsedOCSP>& extraOCSPs,
                                     const std::vector<ParsedCRL>& extraCRLs) const
{
    if (cms) {
        const auto sha1 = SignedCMS::digest(*cms, SignedCMS::oidSHA1());
        // A digest that cannot be computed is treated like a missing entry, and the search goes on
        // with the chain.
        const auto entry =
            sha1 ? vriEntries.find(ValidationSupport::upperHex(*sha1)) : vriEntries.end();
        if (entry != vriEntries.end()) {
            const VRIEntry& e = entry->second;
            // An entry whose three sets are all empty proves nothing, so it falls through to the
            // OCSP and CRL tests instead of answering false.
            if (!e.certRefs.empty() || !e.ocspRefs.empty() || !e.crlRefs.empty()) return true;
        }
    }
    // The issuer is taken from chain[1], so a chain of the leaf alone ends here. That element is
    // dereferenced unchecked and must not be null.
    if (!leaf || chain.size() < 2) return false;
    const CMS::LightCertificate& issuer = *chain[1];
    const auto answers = [&](const ParsedOCSP& response) {
        return response.matchingResponse(*leaf, issuer).has_value();
    };
    if (std::any_of(ocsps.begin(), ocsps.end(), answers) ||
        std::any_of(extraOCSPs.begin(), extraOCSPs.end(), answers)) {
        return true;
    }
    // Compares names only, so a CRL counts whether or not it lists the leaf, is current or bears a
    // valid signature.
    const auto issuedUnder = [&](const ParsedCRL& crl) {
        return ValidationSupport::sameName(crl.issuer, crl.issuerDER, issuer.subject,
                                           issuer.subjectDER);
    };
    return std::any_of(crls.begin(), crls.end(), issuedUnder) ||
           std::any_of(extraCRLs.begin(), extraCRLs.end(), issuedUnder);
}

} // namespace ZodivevErov::OfflineValidation
