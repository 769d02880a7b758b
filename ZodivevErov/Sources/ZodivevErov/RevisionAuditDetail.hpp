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

// The rules of the audit that a test may switch off, one bit each, so that the rendering oracle
// can show it finds the files each rule stops. All are on outside such tests.
enum class Rule : unsigned {
    // a cross-reference section after the signed end gives each number one entry
    distinctRows = 1U << 0,
    // a viewer need not rebuild the object map where the signed revision reads without it
    noRebuild = 1U << 1,
    // what follows the signed end reads token by token, every object listed, every stream whole
    strictTail = 1U << 2,
    // what the signed catalog reaches changes only where a structural rule allows it
    protectedSet = 1U << 3,
    // a signature widget without a signature shows nothing
    emptyFields = 1U << 4,
    // the form dictionary is compared by value
    formByValue = 1U << 5,
    // the signed annotations of a page keep their order
    annotationOrder = 1U << 6,
};

// Switches the given rules (a mask of Rule bits) off process-wide, and every other rule on.
void switchOffForTesting(unsigned rules);
// Whether the rule is on.
[[nodiscard]] bool ruleOn(Rule rule);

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
    [[nodiscard]] Budget& budget() const { return budget_; }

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
// nodes below the /Pages root, each node walked once however often it is listed. Throws
// AuditError for a node below itself (a cycle), more than 249,999 nodes, or a node that is not a
// dictionary.
[[nodiscard]] PageTree pageTree(std::int64_t root, ObjectValues& values);

// The value a reference names, or the value itself; null when the object does not read (a spent
// budget still ends the audit).
[[nodiscard]] PDFValue resolvedOrNull(const PDFValue& value, ObjectValues& values);

// What the pages of a revision draw: the objects reachable from each page's /Contents, its own
// and inherited /Resources and the appearances (/AP /N, /R, /D) of its annotations, following
// references but not /Parent, /P, /V or /Kids. `dangling` holds the numbers among them, and
// among the pages' annotations, that the revision does not define: whatever a later update puts
// there is drawn too. Objects that do not read are passed over; the budget is charged.
struct DrawnObjects {
    std::set<std::int64_t> drawn;
    std::set<std::int64_t> dangling;
};
[[nodiscard]] DrawnObjects drawnObjects(const PageList& pages, ObjectValues& values);

// Whether a signature widget the update adds (or whose appearance, flags or rectangle it
// changes) may stand over the signed pages: its value (/V, or its parent field's) is a signature
// dictionary whose byte range frames its own /Contents, reaches past the widget and its
// appearance, and which `holds` accepts; or it has no value and is hidden, has no area, or its
// appearances only paint paths. A value of any other kind is refused. Throws AuditError,
// SigningError and BudgetExhausted for what does not read.
[[nodiscard]] bool signatureWidgetAllowed(std::int64_t n, const PDFValue::Dict& widget,
                                          ObjectValues& latest, Budget& budget,
                                          const SignatureHolds& holds);

// A widget whose own /V names a document time stamp and that is hidden or has no area.
[[nodiscard]] bool isInvisibleTimeStamp(const PDFValue::Dict& widget, ObjectValues& latest);

// How far a certification (/Perms /DocMDP) or the field lock of a signature of the revision
// narrows the allowed changes: 1, only the security store, the information, the metadata and
// document time stamps; 2, also the signing of signature fields; 3, all the roles allow. A
// certification without /P is 2. What does not read narrows nothing.
[[nodiscard]] int permissionLevel(ObjectValues& signedRevision, std::int64_t catalog);

// Whether every field the latest revision's form lists beyond the signed one's is an invisible
// document time stamp (what level 1 lets an update add). Throws for an added field that does
// not read.
[[nodiscard]] bool addedFieldsAreTimeStamps(ObjectValues& signedRevision, std::int64_t signedRoot,
                                            ObjectValues& latest, std::int64_t latestRoot);

// Whether a change the roles allow is one of those the level keeps.
[[nodiscard]] bool permittedAtLevel(int level, std::int64_t n, const Roles& roles,
                                    const PDFValue& old, const PDFValue& changed);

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

// Whether every object header after signedEnd ("N G obj" after white space or a closing
// delimiter) stands where a cross-reference section of the latest revision's chain lists that
// object, or is one of its cross-reference streams. An object no section lists is one the
// reader passes over but a repairing reader draws. The objects found listed are skipped whole,
// stream data included. Throws AuditError when the chain does not read, BudgetExhausted.
[[nodiscard]] bool appendedObjectsListed(const PDFReader& latest, std::int64_t signedEnd,
                                         Budget& budget);

// audit(signed:latest:): true when every difference is allowed, false at the first that is not.
// What cannot be read is passed over until the walk ends, so any disallowed change decides; only
// then does it throw AuditError. Throws BudgetExhausted, and AuditError or SigningError when the
// roles of the signed revision cannot be read.
[[nodiscard]] bool audit(ObjectValues& signedRevision, ObjectValues& latest,
                         const SignatureHolds& holds = {});

} // namespace ZodivevErov::RevisionAudit::detail
