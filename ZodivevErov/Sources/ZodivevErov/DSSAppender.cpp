#include "ZodivevErov/DSSAppender.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "Platform/Crypto.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/DSSAppenderDetail.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PAdESSealerDetail.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov::DSSAppender {

namespace {

using ByteText::byteAt;
using ByteText::bytesOf;
using ByteText::count;
using PDFByteUtilities::indexAfterName;
using PDFByteUtilities::insertBeforeClosing;
using PDFByteUtilities::isDelimiter;
using PDFByteUtilities::isWhitespace;

constexpr std::string_view contentsKey = "/Contents";
// What the scan may decode beyond twice the file: room for one honest signature in a tiny file.
constexpr std::int64_t decodeAllowance = std::int64_t{1} << 20;

using ExistingDSS = PDFStructure::IncrementalUpdateAnchor::ExistingDSS;

Bytes sha1(ByteView data)
{
    auto hash = Platform::digest(Platform::DigestAlgorithm::sha1, data);
    if (!hash) throw SigningError::pdf("internal: SHA-1 digest failed");
    return std::move(*hash);
}

// The next `count` numbers, from `next` on.
std::vector<std::int64_t> allocate(std::int64_t& next, std::size_t count)
{
    std::vector<std::int64_t> numbers;
    numbers.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        numbers.push_back(next++);
    return numbers;
}

std::vector<std::int64_t> joined(std::vector<std::int64_t> existing,
                                 const std::vector<std::int64_t>& added)
{
    existing.insert(existing.end(), added.begin(), added.end());
    return existing;
}

// The existing /VRI dictionary, and whether it was copied from an object of its own, whose
// strings then come in clear; absent when there is none or it cannot be read.
struct FoundVRI {
    PDFText text;
    bool copied = false;
};

std::optional<FoundVRI> existingVRI(PDFTextView dssBody, const PDFReader& reader)
{
    try {
        if (const auto number = PDFReader::topLevelObjectRef("/VRI", dssBody)) {
            auto text = PDFReader::dictionaryBody(bytesOf(reader.objectBody(*number)), 0);
            // A member of an object stream was decrypted with its stream.
            if (reader.crypt && !reader.isInObjectStream(*number)) {
                text = reader.crypt->decryptingStrings(text, *number,
                                                       reader.generation(*number).value_or(0));
            }
            return FoundVRI{std::move(text), true};
        }
        if (indexAfterName("/VRI", dssBody)) {
            return FoundVRI{PDFStructure::inlineDictValue("/VRI", dssBody), false};
        }
    } catch (const SigningError&) {
    }
    return std::nullopt;
}

} // namespace

namespace detail {

std::optional<Bytes> derTrimmed(ByteView bytes)
{
    const auto length = SignatureInspector::tlvLength(bytes, 0, 0);
    if (!length || *length < 1 || *length > count(bytes)) return std::nullopt;
    return Bytes(bytes.begin(), bytes.begin() + *length);
}

std::optional<Bytes> signatureContentsCMS(ByteView file)
{
    const auto size = count(file);
    const auto keyLength = count(contentsKey);
    auto budget = size > (std::numeric_limits<std::int64_t>::max() - decodeAllowance) / 2
                      ? std::numeric_limits<std::int64_t>::max()
                      : 2 * size + decodeAllowance;
    // The first ">" after the position being looked at. Only "/Contents" and white space stand
    // between a hit and its "<", so it is also the first ">" after the "<".
    std::optional<std::int64_t> nearestClose;
    for (auto at = size - 1; at >= 0; --at) {
        const auto byte = byteAt(file, at);
        if (byte == '>') nearestClose = at;
        if (byte != '/' || at > size - keyLength - 1 ||
            !PDFReader::matches(contentsKey, file, at)) {
            continue;
        }
        const auto after = byteAt(file, at + keyLength);
        if (!isWhitespace(after) && !isDelimiter(after)) continue;
        auto open = at + keyLength;
        while (open < size && isWhitespace(byteAt(file, open)))
            ++open;
        if (open + 1 >= size || byteAt(file, open) != '<' || !nearestClose) continue;
        const auto payloadLength = *nearestClose - open - 1;
        if (payloadLength > budget) return std::nullopt;
        budget -= payloadLength;
        const auto decoded =
            SignatureInspector::detail::hexDecodeEvenDigits(file.subspan(open + 1, payloadLength));
        if (auto cms = derTrimmed(decoded)) return cms;
    }
    return std::nullopt;
}

std::string refs(const std::vector<std::int64_t>& numbers)
{
    std::string out;
    for (const auto number : numbers) {
        if (!out.empty()) out += ' ';
        out += std::to_string(number) + " 0 R";
    }
    return out;
}

std::vector<std::int64_t> resolveRefArray(std::string_view key, PDFTextView dictionary,
                                          const PDFReader& reader)
{
    auto direct = PDFStructure::refs(key, dictionary);
    if (!direct.empty()) return direct;
    const auto target = PDFReader::topLevelObjectRef(key, dictionary);
    if (!target) return {};
    try {
        return PDFStructure::refs(key, std::string(key) + " " + reader.objectBody(*target));
    } catch (const SigningError&) {
        return {};
    }
}

PDFText mergeVRI(const ExistingDSS& existing, const PDFReader& reader, std::string_view newKey,
                 std::string_view newEntry)
{
    auto found = existingVRI(existing.body, reader);
    if (!found) return std::string("<< ").append(newEntry).append(" >>");
    // A copied dictionary's strings were encrypted for its own object, not for the store; a
    // store from an object stream is encrypted whole when written.
    if (found->copied && reader.crypt && !existing.isCompressed) {
        found->text = reader.crypt->encryptingStrings(found->text, existing.objectNumber, 0);
    }
    if (indexAfterName(std::string("/").append(newKey), found->text)) return std::move(found->text);
    return insertBeforeClosing(found->text, std::string(" ").append(newEntry));
}

} // namespace detail

PDFText ensuringVersionAtLeast17(PDFTextView catalog)
{
    const auto after = indexAfterName("/Version", catalog);
    if (!after) return insertBeforeClosing(catalog, " /Version /1.7");
    const auto size = count(catalog);
    auto nameAt = *after;
    while (nameAt < size && isWhitespace(byteAt(catalog, nameAt)))
        ++nameAt;
    if (nameAt >= size || catalog[static_cast<std::size_t>(nameAt)] != '/') {
        return PDFText(catalog);
    }
    auto nameEnd = nameAt + 1;
    while (nameEnd < size && !isWhitespace(byteAt(catalog, nameEnd)) &&
           !isDelimiter(byteAt(catalog, nameEnd))) {
        ++nameEnd;
    }
    const auto* first = catalog.data() + nameAt + 1;
    const auto* last = catalog.data() + nameEnd;
    double version = 0;
    const auto [end, error] = std::from_chars(first, last, version, std::chars_format::fixed);
    if (error == std::errc{} && end == last && std::isfinite(version) && version >= 1.7) {
        return PDFText(catalog);
    }
    PDFText raised(catalog.substr(0, static_cast<std::size_t>(nameAt)));
    raised += "/1.7";
    raised += catalog.substr(static_cast<std::size_t>(nameEnd));
    return raised;
}

namespace {

using Objects = std::vector<std::pair<std::int64_t, Bytes>>;

// The VRI key: the upper-case hex SHA-1 of the newest signature's CMS.
std::string vriKey(const Bytes& pdf)
{
    const auto cms = detail::signatureContentsCMS(pdf);
    if (!cms) {
        throw SigningError::pdf("DSS: could not locate the signature /Contents for the VRI key");
    }
    return ByteText::upperHex(sha1(*cms));
}

// The numbers of the update: one per stream, the store's (kept when it exists), and the last.
struct Numbers {
    std::vector<std::int64_t> certs;
    std::vector<std::int64_t> ocsps;
    std::vector<std::int64_t> crls;
    std::int64_t dss = 0;
    std::int64_t last = 0;
};

Numbers numberObjects(const PDFStructure::IncrementalUpdateAnchor& anchor, std::size_t certs,
                      std::size_t ocsps, std::size_t crls)
{
    // Numbers for every stream, a new store and a cross-reference stream, none of them past
    // the largest number other readers take.
    constexpr std::int64_t largest = ZodivevErov::detail::largestObjectNumber;
    auto next = anchor.nextObjectNumber;
    const auto needed = certs + ocsps + crls + 2;
    if (next < 1 || needed > static_cast<std::size_t>(largest) ||
        next > largest + 1 - static_cast<std::int64_t>(needed)) {
        throw SigningError::pdf("object number " + std::to_string(next - 1) +
                                " leaves no object number for new objects");
    }
    Numbers numbers;
    numbers.certs = allocate(next, certs);
    numbers.ocsps = allocate(next, ocsps);
    numbers.crls = allocate(next, crls);
    numbers.dss = anchor.existingDSS ? anchor.existingDSS->objectNumber : next++;
    numbers.last = next - 1;
    return numbers;
}

// The catalog, when the update must revise it: a new store to name, or a version below 1.7.
void reviseCatalog(Objects& objects, const PDFStructure::IncrementalUpdateAnchor& anchor,
                   std::int64_t dss)
{
    const auto root = anchor.rootObjectNumber;
    const bool existing = anchor.existingDSS.has_value();
    auto catalog = ensuringVersionAtLeast17(
        existing
            ? anchor.rootDictBody
            : insertBeforeClosing(anchor.rootDictBody, " /DSS " + std::to_string(dss) + " 0 R"));
    if (existing && catalog == anchor.rootDictBody) return;
    // A catalog from an object stream was decrypted with its stream.
    if (anchor.crypt && anchor.rootIsCompressed) {
        catalog = anchor.crypt->encryptingStrings(catalog, root, 0);
    }
    objects.emplace_back(root, PAdESSealer::objectBytes(root, catalog));
}

// The store: a new one, or the existing one with the streams added to its lists and the VRI
// entry merged in.
PDFText storeText(const std::shared_ptr<const Bytes>& pdf,
                  const PDFStructure::IncrementalUpdateAnchor& anchor, const Numbers& numbers,
                  const std::string& key)
{
    const std::string entry = "/" + key + " << /Cert [" + detail::refs(numbers.certs) +
                              "] /OCSP [" + detail::refs(numbers.ocsps) + "] /CRL [" +
                              detail::refs(numbers.crls) + "] >>";
    const auto& existing = anchor.existingDSS;
    if (!existing) {
        return "<< /Type /DSS /Certs [" + detail::refs(numbers.certs) + "] /OCSPs [" +
               detail::refs(numbers.ocsps) + "] /CRLs [" + detail::refs(numbers.crls) +
               "] /VRI << " + entry + " >> >>";
    }
    const auto reader = PDFReader::parse(pdf);
    const auto merged = [&](std::string_view listKey, const std::vector<std::int64_t>& added) {
        return detail::refs(
            joined(detail::resolveRefArray(listKey, existing->body, reader), added));
    };
    PDFText store = "<< /Type /DSS /Certs [" + merged("/Certs", numbers.certs) + "] /OCSPs [" +
                    merged("/OCSPs", numbers.ocsps) + "] /CRLs [" + merged("/CRLs", numbers.crls) +
                    "] /VRI " + detail::mergeVRI(*existing, reader, key, entry) + " >>";
    // The store read at a byte offset keeps its number, so its strings stay as stored; one
    // from an object stream was decrypted with its stream.
    if (anchor.crypt && existing->isCompressed) {
        store = anchor.crypt->encryptingStrings(store, numbers.dss, 0);
    }
    return store;
}

// The objects of the update, in file order, and what its section repeats of the file.
struct Update {
    Objects objects;
    std::int64_t last = 0;
    PAdESSealer::UpdateSource facts;
};

Update storeUpdate(const std::shared_ptr<const Bytes>& pdf, const std::vector<Bytes>& certs,
                   const std::vector<Bytes>& ocsps, const std::vector<Bytes>& crls)
{
    if (certs.empty()) throw SigningError::pdf("DSS: no certs supplied");
    const auto anchor = PDFStructure::parseForIncrementalUpdate(pdf);
    if (!anchor.existingDSS && indexAfterName("/DSS", anchor.rootDictBody)) {
        throw SigningError::pdf("DSS: inline catalog /DSS merge is not supported");
    }
    const auto key = vriKey(*pdf);
    const Numbers numbers = numberObjects(anchor, certs.size(), ocsps.size(), crls.size());

    Update update;
    auto& objects = update.objects;
    reviseCatalog(objects, anchor, numbers.dss);
    const auto emitAll = [&](const std::vector<std::int64_t>& numbered,
                             const std::vector<Bytes>& items) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            objects.emplace_back(
                numbered[k], PAdESSealer::streamObject(numbered[k], "", items[k], anchor.crypt));
        }
    };
    emitAll(numbers.certs, certs);
    emitAll(numbers.ocsps, ocsps);
    emitAll(numbers.crls, crls);
    objects.emplace_back(
        numbers.dss, PAdESSealer::objectBytes(numbers.dss, storeText(pdf, anchor, numbers, key)));
    update.last = numbers.last;
    update.facts = ZodivevErov::detail::updateSource(anchor);
    return update;
}

} // namespace

Bytes appendDSS(std::shared_ptr<const Bytes> pdf, const std::vector<Bytes>& certs,
                const std::vector<Bytes>& ocsps, const std::vector<Bytes>& crls)
{
    const auto update = storeUpdate(pdf, certs, ocsps, crls);
    return PAdESSealer::assembleUpdate(std::move(pdf), update.objects, update.last, update.facts)
        .file;
}

void detail::appendInPlace(const std::shared_ptr<Bytes>& file, const std::vector<Bytes>& certs,
                           const std::vector<Bytes>& ocsps, const std::vector<Bytes>& crls)
{
    // Everything is read and built before the file grows: a failure leaves it as it was.
    const auto tail = [&] {
        const auto update = storeUpdate(file, certs, ocsps, crls);
        return ZodivevErov::detail::updateTail(*file, update.objects, update.last, update.facts);
    }();
    file->insert(file->end(), tail.bytes.begin(), tail.bytes.end());
}

} // namespace ZodivevErov::DSSAppender
