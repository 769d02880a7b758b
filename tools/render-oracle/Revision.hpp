#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

// A file as our reader reads its newest revision: what the grammar's operations look at before
// they write an update.
namespace RenderOracle {

using ZodivevErov::Bytes;
using ZodivevErov::PDFValue;

class Revision {
public:
    // Absent when our reader cannot read the file.
    [[nodiscard]] static std::optional<Revision> read(std::shared_ptr<const Bytes> file);

    [[nodiscard]] const std::shared_ptr<const Bytes>& file() const { return file_; }
    [[nodiscard]] const ZodivevErov::PDFReader& reader() const { return reader_; }

    // The object's value, strings decrypted; null when it does not read. A stream gives its
    // dictionary with the entry streamMark.
    [[nodiscard]] PDFValue value(std::int64_t number) const;
    // The dictionary of the object, or null.
    [[nodiscard]] const PDFValue::Dict* dict(std::int64_t number) const;
    // The stream's payload decrypted but still encoded, as its /Filter says; absent when the
    // object is no stream at a byte offset or does not read.
    [[nodiscard]] std::optional<Bytes> payload(std::int64_t number) const;
    // The value the entry names: followed once when it is a reference.
    [[nodiscard]] PDFValue resolved(const PDFValue& value) const;

    [[nodiscard]] const PDFValue::Dict& trailer() const { return trailer_; }
    // /Root, or 0.
    [[nodiscard]] std::int64_t catalog() const;
    // The page objects in document order (at most 1000, each once).
    [[nodiscard]] std::vector<std::int64_t> pages() const;
    // Every object number the reader knows, the cross-reference and object streams left out.
    [[nodiscard]] std::vector<std::int64_t> objects() const;
    // One above the highest number the reader knows or the trailer's /Size names.
    [[nodiscard]] std::int64_t nextNumber() const;

private:
    Revision(std::shared_ptr<const Bytes> file, ZodivevErov::PDFReader reader)
        : file_(std::move(file)), reader_(std::move(reader))
    {
    }
    void collectPages(std::int64_t node, int depth, std::vector<std::int64_t>& pages,
                      std::vector<std::int64_t>& seen) const;

    std::shared_ptr<const Bytes> file_;
    ZodivevErov::PDFReader reader_;
    PDFValue::Dict trailer_;
    // Values read so far, by number (a small cache: ops look at a few objects many times).
    mutable std::map<std::int64_t, PDFValue> cache_;
};

// The key a stream's dictionary carries in Revision::value (no name of a dictionary we write
// starts with a space).
inline constexpr std::string_view streamMark = " stream";
[[nodiscard]] bool isStream(const PDFValue& value);

// The entry of a dictionary, null when absent; lives as long as the dictionary.
[[nodiscard]] const PDFValue& entry(const PDFValue::Dict& dict, const std::string& key);
// The object number a reference value names, or absent.
[[nodiscard]] std::optional<std::int64_t> refNumber(const PDFValue& value);

} // namespace RenderOracle
