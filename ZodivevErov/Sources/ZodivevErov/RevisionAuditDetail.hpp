#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/RevisionAudit.hpp"

// The steps of the revision audit, open for tests.
namespace ZodivevErov::RevisionAudit::detail {

// A structure the audit cannot read. Thrown inside the audit, never out of `verdict`.
struct AuditError {};

// The audit's budget ran out. Unlike AuditError no step skips it: it always ends the audit.
struct BudgetExhausted {};

// Bytes one audit may parse, decrypt and hash, over both revisions together.
class Budget {
public:
    explicit Budget(std::uint64_t limit) : remaining_(limit) {}
    // 8 x the file size + 16 MiB: a few passes over the file, whatever the update's shape.
    [[nodiscard]] static Budget forFile(std::uint64_t fileSize);
    // Throws BudgetExhausted when the bytes exceed what is left.
    void charge(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t remaining() const { return remaining_; }

private:
    std::uint64_t remaining_;
};

// The values of one revision's objects, each read once per audit. In an encrypted file the
// strings of an object at a byte offset are decrypted with its number and generation (members of
// object streams are plain already), except what the file keeps in clear: the /Contents of
// signature and document time-stamp dictionaries and the encryption dictionary. A stream is its
// dictionary with the entry " stream": the SHA-256 of its payload, decrypted first unless the
// file stores it in clear.
class ObjectValues {
public:
    ObjectValues(const PDFReader& reader, Budget& budget) : reader_(reader), budget_(budget) {}

    [[nodiscard]] const PDFReader& reader() const { return reader_; }

    // value(_:in:): the object's value. Throws AuditError for text that does not parse,
    // SigningError for an object the reader cannot find or decrypt, BudgetExhausted.
    [[nodiscard]] PDFValue value(std::int64_t objNum);

private:
    [[nodiscard]] PDFValue read(std::int64_t objNum);

    const PDFReader& reader_;
    Budget& budget_;
    std::unordered_map<std::int64_t, PDFValue> values_;
    std::unordered_set<std::int64_t> unreadable_;
};

// The dictionary of a value, or null when it is of another kind.
[[nodiscard]] const PDFValue::Dict* dictionaryOf(const PDFValue& value);
// The entry of a dictionary, null when absent.
[[nodiscard]] PDFValue entry(const PDFValue::Dict& dict, std::string_view key);
// Whether the entry is the name.
[[nodiscard]] bool isName(const PDFValue::Dict& dict, std::string_view key, std::string_view name);
// The object number of a reference entry.
[[nodiscard]] std::optional<std::int64_t> refNumber(const PDFValue::Dict& dict,
                                                    std::string_view key);

struct PageTree {
    PageList leaves;
    std::set<std::int64_t> pagesNodes;
};

// pageTree(from:in:): the leaves (in reverse document order for a well-formed tree) and inner
// nodes below the /Pages root. Throws AuditError for a node reached twice, more than 249,999
// nodes, or a node that is not a dictionary.
[[nodiscard]] PageTree pageTree(std::int64_t root, ObjectValues& values);

// annotationRefs(_:in:): the object numbers of the page's annotations in array order. Throws
// AuditError when /Annots is not an array of references.
[[nodiscard]] std::vector<std::int64_t> annotationRefs(std::int64_t page, ObjectValues& values);

// isSignatureWidget(_:in:): a widget whose /FT, or whose /Parent's /FT, is Sig (one level).
[[nodiscard]] bool isSignatureWidget(const PDFValue::Dict& annotation, ObjectValues& values);

// The object number of the normal appearance (/AP a direct dictionary, /N a reference).
[[nodiscard]] std::optional<std::int64_t> appearanceRef(const PDFValue::Dict& annotation);

// The /Ff flag word: rounded half away from zero, 0 when missing or not a number, absent when not
// finite or outside the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> flagWord(const PDFValue::Dict& dict);

// audit(signed:latest:): true when every difference is allowed, false at the first that is not.
// Throws AuditError, SigningError and BudgetExhausted.
[[nodiscard]] bool audit(ObjectValues& signedRevision, ObjectValues& latest);

} // namespace ZodivevErov::RevisionAudit::detail
