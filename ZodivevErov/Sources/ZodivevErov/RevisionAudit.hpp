#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

// Whether what an incremental update changed after a signed revision is of the kinds that signing
// and form filling make: new signatures and signature fields with their appearances, a document
// security store, metadata, the document information, values of unsigned signature fields. The
// signed revision (the file cut at the signature's end, read as a file of its own) and the latest
// revision are compared object by object as value trees, then annotation by annotation.
//
// Pure value code: no state between calls, no threads, no log.
namespace ZodivevErov::RevisionAudit {

enum class Verdict {
    // nothing but white space after the signed end, or no change outside the allowed kinds
    allowed,
    // at least one change outside the allowed kinds
    disallowed,
    // no latest revision, an unreadable signed revision, a structure the audit cannot read, or
    // more work than the audit's budget allows
    undetermined,
};

namespace detail {
class ObjectValues;
}

// Keys (names without the slash) that a change may touch, each table in its fixed order.
using KeySet = std::span<const std::string_view>;
// PieceInfo is private writer data that no viewer draws (an envelope's manifest); the
// dictionaries it names are new objects, which the audit explains on their own.
inline constexpr std::array<std::string_view, 6> catalogKeys = {
    "AcroForm", "DSS", "Extensions", "Metadata", "PieceInfo", "Version"};
inline constexpr std::array<std::string_view, 4> acroFormKeys = {"Fields", "SigFlags", "DR", "DA"};
inline constexpr std::array<std::string_view, 1> pageKeys = {"Annots"};
inline constexpr std::array<std::string_view, 1> pageTreeNodeKeys = {"ITXT"};
inline constexpr std::array<std::string_view, 8> unsignedSignatureFieldKeys = {
    "V", "AP", "AS", "F", "MK", "Lock", "SV", "Ff"};
inline constexpr std::array<std::string_view, 1> fieldFlagKeys = {"Ff"};

// The leaves of a page tree in the order the walk found them, with a look-up by number.
class PageList {
public:
    PageList() = default;
    PageList(std::initializer_list<std::int64_t> numbers);
    void append(std::int64_t number);
    [[nodiscard]] bool contains(std::int64_t number) const { return lookup_.contains(number); }
    [[nodiscard]] const std::vector<std::int64_t>& inOrder() const { return order_; }

private:
    std::vector<std::int64_t> order_;
    std::unordered_set<std::int64_t> lookup_;
};

// The roles of objects in the signed revision.
struct Roles {
    // the document catalog (trailer /Root)
    std::int64_t catalog = 0;
    // the catalog's /AcroForm, /DSS and /Metadata when they are references
    std::optional<std::int64_t> acroForm;
    std::optional<std::int64_t> dss;
    // the objects of the document security store
    std::set<std::int64_t> dssObjects;
    std::optional<std::int64_t> metadata;
    // the trailer's /Info reference
    std::optional<std::int64_t> info;
    // the leaves and the inner nodes of the page tree
    PageList pages;
    std::set<std::int64_t> pagesNodes;
    // indirect arrays that may grow: the AcroForm's /Fields and each page's /Annots
    std::set<std::int64_t> arrays;
    // what the pages draw (content, resources, annotation appearances and all they reach):
    // never changed freely, whatever other role the object also has
    std::set<std::int64_t> drawn;
    // numbers the pages refer to, for drawing or as annotations, that the signed revision does
    // not define: an object a later update puts there is a change from null
    std::set<std::int64_t> dangling;
    // widgets on the pages that are kids of a signature field the signed revision leaves
    // unsigned (no /T, /FT or /V of their own, listed in the field's /Kids): they show the field
    std::set<std::int64_t> unsignedSignatureKids;

    Roles() = default;
    // Reads the roles from the signed revision and its catalog's number. Throws when the catalog,
    // the AcroForm, the page tree or a page cannot be read.
    Roles(detail::ObjectValues& signedRevision, std::int64_t root);

    // Whether object n may change from `from` to `to` (two values that are not the same). /Type,
    // /FT, /Subtype and /V are read from the old dictionary.
    [[nodiscard]] bool allowsChange(std::int64_t n, const PDFValue& from, const PDFValue& to,
                                    bool ignoringStrings) const;

    // Whether object n, whose signed dictionary is `old`, is a signature field without /V or a
    // widget kid of one: signing the field later may give it a value and its widget a new
    // appearance and flags.
    [[nodiscard]] bool unsignedSignatureField(std::int64_t n, const PDFValue::Dict& old) const;

    // Whether the dictionaries differ only in the given keys. A key outside them that one side
    // lacks is a difference, unlike an absent entry under PDFValue::same.
    [[nodiscard]] static bool differOnly(const PDFValue::Dict& a, const PDFValue::Dict& b,
                                         KeySet keys, bool ignoringStrings);
};

// Gives the latest revision's reader, or null when there is none.
using LatestRevision = std::function<const PDFReader*()>;

// Whether the signature whose dictionary is object n (of the latest revision) holds: its value
// checks and no later change breaks it. Asked only of a signature whose byte range frames its
// /Contents and covers the widget that shows it; without an answer such a signature is taken
// to hold.
using SignatureHolds = std::function<bool(std::int64_t n)>;

// The verdict for a signature whose byte range ends at signedEnd (never negative) in the file.
// The signed revision is read in place as a prefix of the file. `latest` is called at most once,
// and only when a byte other than PDF white space follows signedEnd. Never throws: every failure
// to read, and a budget of 8 x the file size + 16 MiB of bytes parsed and hashed running out,
// ends as undetermined.
[[nodiscard]] Verdict verdict(const std::shared_ptr<const Bytes>& file, std::int64_t signedEnd,
                              const LatestRevision& latest, const SignatureHolds& holds = {});

} // namespace ZodivevErov::RevisionAudit
