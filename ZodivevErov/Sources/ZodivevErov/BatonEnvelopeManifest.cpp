#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/PDFStructureDetail.hpp"

#include <exception>
#include <utility>

namespace ZodivevErov::detail {
namespace {

using ByteText::bytesOf;

// The dictionary under the key: the object that a depth-1 reference names, else, when the text
// holds the key anywhere, the dictionary written after it. A reference that does not read is not
// passed over for an inline value: the file says where the dictionary is, and it is not there.
std::optional<HeldDictionary> dictionaryUnder(std::string_view key, PDFTextView text,
                                              const PDFReader& reader)
{
    try {
        if (const auto ref = PDFReader::topLevelObjectRef(key, text))
            return HeldDictionary{PDFText(reader.objectDictionaryView(*ref)), *ref};
        if (text.find(key) == PDFTextView::npos) return std::nullopt;
        return HeldDictionary{PDFStructure::inlineDictValue(key, text), std::nullopt};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

OpenedDocument openDocument(const std::shared_ptr<const Bytes>& file,
                            std::optional<std::size_t> prefixLength)
{
    auto reader = prefixLength ? PDFReader::parse(file, *prefixLength) : PDFReader::parse(file);
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    if (!root) throw SigningError::pdf("trailer missing /Root reference");
    auto rootDict = PDFText(reader.objectDictionaryView(*root));
    return {std::move(reader), *root, std::move(rootDict)};
}

std::optional<HeldDictionary> readExistingPieceInfo(PDFTextView rootDict, const PDFReader& reader)
{
    return dictionaryUnder("/PieceInfo", rootDict, reader);
}

std::optional<std::string> readManifestString(PDFTextView rootDict, const PDFReader& reader)
{
    const auto pieceInfo = readExistingPieceInfo(rootDict, reader);
    if (!pieceInfo) return std::nullopt;
    const auto application = dictionaryUnder("/NorvelSign", pieceInfo->text, reader);
    if (!application) return std::nullopt;
    const auto privateData = dictionaryUnder("/Private", application->text, reader);
    if (!privateData) return std::nullopt;

    // An encrypted string is encrypted with the key of the object it stands in: the innermost
    // of these dictionaries that is an object of its own, else the catalog.
    auto holder = privateData->objectNumber;
    if (!holder) holder = application->objectNumber;
    if (!holder) holder = pieceInfo->objectNumber;
    if (!holder) holder = PDFReader::objectRef("/Root", reader.trailerDict);

    auto stored = PDFCrypt::stringValue("/Baton", bytesOf(privateData->text), false);
    if (!stored) return std::nullopt;
    if (holder) stored = plainString(std::move(*stored), *holder, reader);
    return PDFStructure::decodeTextString(*stored);
}

std::optional<BatonEnvelope> decodeManifest(std::string_view manifest)
{
    // Checked before decoding: the JSON tree of a manifest of many megabytes would take
    // gigabytes.
    if (manifest.size() > BatonEnvelope::maxManifestBytes) return std::nullopt;
    // Strict: our writer never wraps lines or leaves pad bits set, so such text is not ours.
    const auto json = decodeBase64(manifest);
    if (!json) return std::nullopt;
    return BatonEnvelope::fromJSON(
        std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
}

std::optional<BatonEnvelope> readEnvelope(const OpenedDocument& document)
{
    const auto manifest = readManifestString(document.rootDict, document.reader);
    if (!manifest) return std::nullopt;
    return decodeManifest(*manifest);
}

} // namespace ZodivevErov::detail
