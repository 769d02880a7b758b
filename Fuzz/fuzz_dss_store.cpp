// The document security store's reader on arbitrary bytes read as a PDF: nothing is thrown, the
// store keeps to its limits, holds each certificate once, keys every /VRI entry by 40
// upper-case hexadecimal digits, and the same bytes give the same store. The presence test then
// runs over what was read: a fixed signature value, whose SHA-1 the seeds use as a /VRI key, and
// the store's first two certificates as leaf and issuer.
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace ZodivevErov;
using OfflineValidation::DSSStore;

namespace {

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// What two reads of the same bytes must agree on.
std::vector<std::string> summary(const DSSStore& store)
{
    std::vector<std::string> lines;
    for (const auto& certificate : store.certificates)
        lines.push_back(certificate.sha256Hex);
    lines.push_back(std::to_string(store.ocsps.size()) + " " + std::to_string(store.crls.size()));
    for (const auto& [key, entry] : store.vriEntries) {
        lines.push_back(key + " " + std::to_string(entry.certRefs.size()) + " " +
                        std::to_string(entry.ocspRefs.size()) + " " +
                        std::to_string(entry.crlRefs.size()));
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = std::make_shared<const Bytes>(data, data + size);
    std::optional<PDFReader> reader;
    try {
        reader = PDFReader::parse(file);
    } catch (const SigningError&) {
    }
    const PDFReader* read = reader ? &*reader : nullptr;
    const auto store = DSSStore::parse(read);

    if (store.ocsps.size() > DSSStore::ocspLimit || store.crls.size() > DSSStore::crlLimit)
        std::abort();
    std::set<std::string> seen;
    for (const auto& certificate : store.certificates) {
        if (!seen.insert(certificate.sha256Hex).second) std::abort();
    }
    for (const auto& [key, entry] : store.vriEntries) {
        if (key.size() != 40 || !std::all_of(key.begin(), key.end(), isUpperHex)) std::abort();
    }
    if (summary(DSSStore::parse(read)) != summary(store)) std::abort();

    static constexpr std::string_view signatureValue = "ZodivevErov fuzz signature value";
    const ByteView cms(reinterpret_cast<const std::uint8_t*>(signatureValue.data()),
                       signatureValue.size());
    std::vector<const CMS::LightCertificate*> chain;
    for (std::size_t k = 0; k < std::min<std::size_t>(2, store.certificates.size()); ++k)
        chain.push_back(&store.certificates[k]);
    (void)store.hasValidationMaterial(cms, chain.empty() ? nullptr : chain.front(), chain, {}, {});
    return 0;
}
