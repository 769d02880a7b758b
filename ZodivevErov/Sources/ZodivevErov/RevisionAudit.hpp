#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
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
// makes: new signatures and signature fields with their appearances, a document security store,
// metadata, the document information, values of unsigned signature fields. Integrity is `valid`
// only when nothing a conforming or repairing viewer draws differs from what was signed, except
// those changes; where the audit cannot tell, the answer is never `allowed`.
//
// Which step decides what, in the order a verdict runs them:
//
//   1. What follows the signed end is read strictly (RevisionAuditTail.cpp).
//      - A cross-reference section after the signed end that gives one number two different
//        entries: disallowed (the reader's listing marks it; PDFReaderSections.cpp).
//      - Every object header after the signed end, found as a PDF lexer finds them (strings,
//        comments and stream data are no place for one, "[4 0 obj" is one), stands where a
//        section of the chain lists it; every stream there ends where its /Length says:
//        otherwise disallowed.
//      - A viewer that must rebuild the object map to read the whole file, where it could read
//        the signed revision alone (a link that names no section, a row whose offset holds no
//        such object, no "startxref" in the last 1,024 bytes): never allowed. Disallowed when
//        the map a repairing viewer rebuilds from the file's object headers places an object of
//        the protected set elsewhere than the reader does, else undetermined.
//   2. Unchanged cross-reference data and trailer: allowed without a walk (RevisionAudit.cpp).
//   3. The walk (RevisionAudit.cpp), over the roles of the signed revision
//   (RevisionAuditRoles.cpp):
//      - The protected set (RevisionAuditProtected.cpp): everything the signed catalog reaches
//        by a path that does not pass through its /DSS or /Metadata, with the places that name
//        each object. Such an object changes only where a structural rule allows it, whatever
//        other role it has; the free pass of the information, the metadata and the security
//        store holds only outside it. A number the set names but the signed revision leaves
//        undefined is a change from null.
//      - Structural rules (Roles::allowsChange): the catalog's keys, a page's /Annots, the
//        page-tree nodes' /ITXT, growing /Annots and /Fields arrays (old elements kept in
//        order), empty signature fields being signed, the read-only bit of field flags.
//      - The form dictionary compared by value, however it is stored (RevisionAuditForm.cpp).
//      - Widgets (RevisionAuditWidgets.cpp): a signature widget added or changed shows what a
//        later signature of this file that holds allows, or nothing at all (an unsigned one
//        only with no area: mupdf draws a placeholder over any other).
//      - Annotations per page (RevisionAudit.cpp): none removed, the signed ones in their
//        order, each added one a signature widget or a stamp showing a signature's appearance.
//      - Certification and field locks narrow the allowed changes (RevisionAuditPermissions.cpp).
//   4. Object values (RevisionAuditValues.cpp): each object read once, shared by the audits of
//      one file; strings decrypted, a stream's payload compared by its digest.
//
// Pure value code: no threads, no log. What an audit reads is kept only within a Session.
namespace ZodivevErov::RevisionAudit {

enum class Verdict {
    // nothing but white space after the signed end, or no change outside the allowed kinds
    allowed,
    // at least one change outside the allowed kinds
    disallowed,
    // no latest revision, an unreadable signed revision, a structure the audit cannot read, a
    // file a viewer must repair to read, or more work than the audit's budget allows
    undetermined,
};

namespace detail {
class ObjectValues;
class Shared;
struct Protection;
struct Mention;
} // namespace detail

// Keys (names without the slash) that a change may touch, each table in its fixed order.
using KeySet = std::span<const std::string_view>;
// PieceInfo is private writer data that no viewer draws (an envelope's manifest); the
// dictionaries it names are new objects, which the audit explains on their own.
inline constexpr std::array<std::string_view, 6> catalogKeys = {
    "AcroForm", "DSS", "Extensions", "Metadata", "PieceInfo", "Version"};
// The form's own keys that signing changes; /DR only gains names (see RevisionAuditForm.cpp).
inline constexpr std::array<std::string_view, 3> acroFormKeys = {"Fields", "SigFlags", "DR"};
inline constexpr std::array<std::string_view, 1> pageKeys = {"Annots"};
inline constexpr std::array<std::string_view, 1> pageTreeNodeKeys = {"ITXT"};
// M, the modification date poppler's signer writes on the widget it signs, is drawn by no one.
inline constexpr std::array<std::string_view, 9> unsignedSignatureFieldKeys = {
    "V", "AP", "AS", "F", "MK", "Lock", "SV", "Ff", "M"};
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
    // indirect arrays that may grow: the form's /Fields and each page's /Annots
    std::set<std::int64_t> arrays;
    // the form's indirect /DR dictionary and its indirect resource dictionaries (/Font, ...),
    // which may gain names, each with the object that names it there
    std::map<std::int64_t, std::int64_t> formResources;
    // widgets on the pages that are kids of a signature field the signed revision leaves
    // unsigned (no /T, /FT or /V of their own, listed in the field's /Kids): they show the field
    std::set<std::int64_t> unsignedSignatureKids;
    // What the signed catalog reaches; null in roles made without it, which then give the free
    // pass to every object of a free role.
    std::shared_ptr<const detail::Protection> protection;

    Roles() = default;
    // Reads the roles and the protected set from the signed revision and its catalog's number.
    // Throws when the catalog, the AcroForm, the page tree or a page cannot be read.
    Roles(detail::ObjectValues& signedRevision, std::int64_t root);

    // Whether object n may change from `from` to `to` (two values that are not the same). /Type,
    // /FT, /Subtype and /V are read from the old dictionary.
    [[nodiscard]] bool allowsChange(std::int64_t n, const PDFValue& from, const PDFValue& to,
                                    bool ignoringStrings) const;

    // Whether object n, whose signed dictionary is `old`, is a signature field without /V or a
    // widget kid of one: signing the field later may give it a value and its widget a new
    // appearance and flags.
    [[nodiscard]] bool unsignedSignatureField(std::int64_t n, const PDFValue::Dict& old) const;

    // Whether every place of the signed revision that names object n is one of `uses` (each a
    // referring object, or any when negative, and the key it names n under); true without a
    // protected set.
    [[nodiscard]] bool usedOnlyAs(std::int64_t n,
                                  std::initializer_list<detail::Mention> uses) const;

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

// The audits of one file's signatures. They share what they read: the latest revision's
// values, objects by the offset they stand at (an object there reads alike in every revision
// that lists it), the reading of what follows a signed end, and the object map a repairing
// viewer would rebuild; so n signatures cost little more than one. One thread at a time; a
// verdict may be asked for from inside another (through `holds`).
class Session {
public:
    // `latest` is called at most once, and only when some signed end is followed by more than
    // white space (or by white space that hides the last startxref from viewers).
    Session(std::shared_ptr<const Bytes> file, LatestRevision latest);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The verdict for a signature whose byte range ends at signedEnd (never negative). The
    // signed revision is read in place as a prefix of the file. Never throws: every failure to
    // read, and a budget of 8 x the file size + 16 MiB of bytes parsed and hashed running out,
    // ends as undetermined.
    [[nodiscard]] Verdict verdict(std::int64_t signedEnd, const SignatureHolds& holds = {});

private:
    std::unique_ptr<detail::Shared> shared_;
};

// The verdict for one signature, in a session of its own.
[[nodiscard]] Verdict verdict(const std::shared_ptr<const Bytes>& file, std::int64_t signedEnd,
                              const LatestRevision& latest, const SignatureHolds& holds = {});

} // namespace ZodivevErov::RevisionAudit
