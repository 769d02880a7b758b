#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFReaderListing.hpp"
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

// The one place that says which failures a step of the audit may pass over: a structure that
// does not read (AuditError) and an object the reader cannot find, cut or decrypt
// (SigningError). A spent budget is never passed over. Gives the read's result, or nothing.
template <typename Read>
[[nodiscard]] auto unlessUnreadable(Read&& read) -> std::optional<std::invoke_result_t<Read>>
{
    try {
        return read();
    } catch (const AuditError&) {
    } catch (const SigningError&) {
    }
    return std::nullopt;
}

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

// A key under which one object names another, for the rules that ask how an object is used;
// every key they do not ask about is `other`. An element of an array is named under the key
// that holds the array.
enum class Key : std::uint8_t {
    other,
    root, // the trailer's /Root
    annots,
    fields,
    kids,
    parent,
    obj,
    co,
    acroForm,
    dr,
    resource, // a resource category: Font, XObject, ColorSpace, Pattern, Shading, ExtGState,
              // Properties
    element,  // an element of the array object `from`: named as the array is
};

struct Mention {
    std::int64_t from = 0;
    Key key = Key::other;
    friend bool operator==(const Mention&, const Mention&) = default;
};

// One reference an object's value makes: the number it names and the key it stands under (the
// nearest dictionary key above it; in an array object, `element`). `catalogStore`: it stands
// under a top-level /DSS or /Metadata, which a walk from the catalog passes over.
struct NamedRef {
    std::int64_t number = 0;
    Key key = Key::other;
    bool catalogStore = false;
};

// The references of a value, in the order written.
[[nodiscard]] std::vector<NamedRef> namedReferences(const PDFValue& value);

// What a walk over a form's fields needs of one: the fields and widgets below it, whether it is
// a signature field itself (its own /FT), and its own /V.
struct FieldFacts {
    std::vector<std::int64_t> kids;
    bool signatureField = false;
    PDFValue value;
};

// An object as stored: its value with strings as written (still encrypted in an encrypted file)
// and, for a stream, only its dictionary.
struct StoredObject {
    PDFValue value;
    // A "stream" keyword follows the dictionary.
    bool isStream = false;
    // The object number its header names.
    std::int64_t number = 0;
    // Just past the bytes read: a shorter revision may reuse the value only when it holds them.
    std::int64_t end = 0;
};

// What the revisions of one file share: objects at byte offsets, read once whichever revision
// asks. The bytes at an offset are the same in every prefix of the file, so an object there
// reads alike in every revision that lists it and holds all the bytes read. Decrypted values
// depend on the revision's security handler as well.
class SharedObjects {
public:
    // The index of a security handler among those met (0 for none).
    [[nodiscard]] std::size_t cryptIndex(const std::optional<PDFCrypt>& crypt);

    std::unordered_map<std::int64_t, StoredObject> stored;
    struct Value {
        PDFValue value;
        std::int64_t end = 0;
    };
    std::map<std::pair<std::int64_t, std::size_t>, Value> values;
    // What a walk over many objects needs of each, kept without the object's value: it reads
    // each object once, and holds no value trees.
    template <typename Facts> struct Kept {
        Facts facts;
        std::int64_t number = 0;
        std::int64_t end = 0;
    };
    std::unordered_map<std::int64_t, Kept<std::vector<NamedRef>>> references;
    std::unordered_map<std::int64_t, Kept<FieldFacts>> fields;

private:
    std::vector<std::optional<PDFCrypt>> crypts_{std::nullopt};
};

// The values of one revision's objects, each read once. In an encrypted file the strings of an
// object at a byte offset are decrypted with its number and generation (members of object
// streams are plain already), except what the file keeps in clear: the /Contents of a
// dictionary with /ByteRange (a signature value) and the encryption dictionary. A stream is its
// dictionary with the entry " stream": the SHA-256 of its payload, decrypted first unless the
// file stores it in clear.
class ObjectValues {
public:
    // `shared`, when given, holds the objects at byte offsets for every revision of the file.
    ObjectValues(const PDFReader& reader, Budget& budget, SharedObjects* shared = nullptr);

    [[nodiscard]] const PDFReader& reader() const { return reader_; }
    [[nodiscard]] Budget& budget() const { return *budget_; }
    // Charges what this revision reads from now on to another budget (an audit's own); gives
    // the one charged before.
    Budget* chargeTo(Budget& budget) { return std::exchange(budget_, &budget); }

    // The object as stored. Throws AuditError for text that does not parse, SigningError for an
    // object the reader cannot find, BudgetExhausted. The reference lives as long as this.
    [[nodiscard]] const StoredObject& stored(std::int64_t objNum);
    // The object as stored, kept only when it was kept already: for a pass over many objects
    // that needs each once. Throws as `stored` does.
    [[nodiscard]] StoredObject storedOnce(std::int64_t objNum);
    // What the object's value names. Throws as `stored` does.
    [[nodiscard]] const std::vector<NamedRef>& references(std::int64_t objNum);
    // What a walk over the form's fields needs of the object. Throws as `stored` does.
    [[nodiscard]] const FieldFacts& fieldFacts(std::int64_t objNum);

    // value(_:in:): the object's value. Throws AuditError for text that does not parse,
    // SigningError for an object the reader cannot find or decrypt, BudgetExhausted.
    [[nodiscard]] PDFValue value(std::int64_t objNum);

private:
    [[nodiscard]] StoredObject readStored(std::int64_t objNum);
    [[nodiscard]] SharedObjects::Value readValue(std::int64_t objNum, const StoredObject& stored);
    [[nodiscard]] bool reusable(std::int64_t end) const;

    const PDFReader& reader_;
    Budget* budget_;
    SharedObjects* shared_;
    std::size_t crypt_ = 0;
    // The offset under which the revisions of the file share what they read of object n: where
    // it stands at an offset of its own, and the file's revisions share readings at all.
    [[nodiscard]] std::optional<std::int64_t> sharedOffset(std::int64_t objNum) const;
    // What another revision kept of object n at `offset`, where it was n there too and lies
    // within this revision.
    template <typename Kept>
    [[nodiscard]] const Kept* sharedReading(const std::unordered_map<std::int64_t, Kept>& readings,
                                            std::optional<std::int64_t> offset,
                                            std::int64_t objNum) const;
    [[nodiscard]] const StoredObject* kept(std::int64_t objNum) const;
    // Runs a read of object n; a failure is remembered, so that an unreadable object many
    // others name (a shared /Parent) is not read again but fails the same way each time.
    template <typename Read> decltype(auto) remembering(std::int64_t objNum, Read&& read)
    {
        if (unreadable_.contains(objNum)) throw AuditError{};
        try {
            return read();
        } catch (const AuditError&) {
            unreadable_.insert(objNum);
            throw;
        } catch (const SigningError&) {
            unreadable_.insert(objNum);
            throw;
        }
    }

    std::unordered_map<std::int64_t, StoredObject> stored_;
    // The facts of object n, kept where revisions share them, else in `own`; `make` derives
    // them from the stored object.
    template <typename Facts, typename Make>
    const Facts& keptFacts(std::int64_t objNum,
                           std::unordered_map<std::int64_t, SharedObjects::Kept<Facts>>* shared,
                           std::unordered_map<std::int64_t, SharedObjects::Kept<Facts>>& own,
                           Make&& make);

    std::unordered_map<std::int64_t, SharedObjects::Kept<std::vector<NamedRef>>> references_;
    std::unordered_map<std::int64_t, SharedObjects::Kept<FieldFacts>> fields_;
    std::unordered_map<std::int64_t, PDFValue> values_;
    std::unordered_set<std::int64_t> unreadable_;
};

// The dictionary of a value, or null when it is of another kind.
[[nodiscard]] const PDFValue::Dict* dictionaryOf(const PDFValue& value);
// The entry of a dictionary, null when absent; it lives as long as the dictionary.
[[nodiscard]] const PDFValue& entry(const PDFValue::Dict& dict, std::string_view key);
// Whether the entry is the name.
[[nodiscard]] bool isName(const PDFValue::Dict& dict, std::string_view key, std::string_view name);
// The object number of a reference entry.
[[nodiscard]] std::optional<std::int64_t> refNumber(const PDFValue::Dict& dict,
                                                    std::string_view key);
// The value a reference names, or the value itself; null when the object does not read (a spent
// budget still ends the audit).
[[nodiscard]] PDFValue resolvedOrNull(const PDFValue& value, ObjectValues& values);
// Whether the old elements stand in the new ones in their order, compared by value (references
// by number), with new ones anywhere between them.
[[nodiscard]] bool keptInOrder(const PDFValue::Array& old, const PDFValue::Array& grown);
// The same for object numbers.
[[nodiscard]] bool keptInOrder(const std::vector<std::int64_t>& old,
                               const std::vector<std::int64_t>& grown);

// ---- The protected set (RevisionAuditProtected.cpp)

// Everything the signed catalog reaches by a path that does not pass through its /DSS or
// /Metadata, with every place that names each object.
struct Protection {
    std::unordered_map<std::int64_t, std::vector<Mention>> reached;
    // Numbers it names that the revision leaves undefined or free.
    std::set<std::int64_t> dangling;
    // Every object reached was read: where one was not, what it names is unknown.
    bool complete = true;

    [[nodiscard]] bool reaches(std::int64_t n) const
    {
        return reached.contains(n) || dangling.contains(n);
    }
    // Whether every place that names n is one of the given (from, key) pairs or names it under
    // one of the keys from anywhere (`from` negative).
    [[nodiscard]] bool namedOnlyAs(std::int64_t n, std::initializer_list<Mention> allowed) const;
};

// The protected set of a revision whose catalog is `catalog`. Objects that do not read are
// passed over (and the set marked incomplete); the budget is charged.
[[nodiscard]] Protection protectedObjects(std::int64_t catalog, ObjectValues& values);

// ---- Roles and the walk's parts (RevisionAuditRoles.cpp)

struct PageTree {
    PageList leaves;
    std::set<std::int64_t> pagesNodes;
};

// pageTree(from:in:): the leaves (in reverse document order for a well-formed tree) and inner
// nodes below the /Pages root, each node walked once however often it is listed. Throws
// AuditError for a node below itself (a cycle), more than 249,999 nodes, or a node that is not a
// dictionary.
[[nodiscard]] PageTree pageTree(std::int64_t root, ObjectValues& values);

// annotationRefs(_:in:): the object numbers of the page's annotations in array order. Throws
// AuditError when /Annots is not an array of references.
[[nodiscard]] std::vector<std::int64_t> annotationRefs(std::int64_t page, ObjectValues& values);

// The object number of the page's /Annots when it names an array object: pages that share one
// list are read once.
[[nodiscard]] std::optional<std::int64_t> annotationListObject(std::int64_t page,
                                                               ObjectValues& values);

// isSignatureWidget(_:in:): a widget whose /FT, or whose /Parent's /FT, is Sig (one level).
[[nodiscard]] bool isSignatureWidget(const PDFValue::Dict& annotation, ObjectValues& values);

// Visits each field of the trees below `roots` once, up to 100,000 fields: `visit` reads one and
// gives the numbers of its /Kids. What does not read is passed over; a spent budget ends the
// audit.
void forEachField(std::vector<std::int64_t> roots, ObjectValues& values,
                  const std::function<std::vector<std::int64_t>(std::int64_t)>& visit);

// The object number of the normal appearance (/AP a direct dictionary, /N a reference).
[[nodiscard]] std::optional<std::int64_t> appearanceRef(const PDFValue::Dict& annotation);

// The /Ff flag word: rounded half away from zero, 0 when missing or not a number, absent when not
// finite or outside the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> flagWord(const PDFValue::Dict& dict);

// ---- Widgets (RevisionAuditWidgets.cpp)

// How a signature widget the update adds (or whose appearance it changes) may stand over the
// signed pages: its value (/V, or its parent field's) is a signature dictionary of this file
// whose byte range frames its own /Contents, reaches past the widget and its appearance, and
// which `holds` accepts; or it has no value and shows nothing (see unsignedShowsNothing), nor
// did it `before` the change, when it was there: a box that disappears changes the page as much
// as one that appears. A value of any other kind is refused. Throws AuditError, SigningError
// and BudgetExhausted for what does not read.
[[nodiscard]] bool signatureWidgetAllowed(std::int64_t n, const PDFValue::Dict& widget,
                                          ObjectValues& latest, const SignatureHolds& holds,
                                          const PDFValue::Dict* before = nullptr);

// Whether the widget's value is a signature of this file that frames its /Contents, covers the
// widget and its appearance, and holds.
[[nodiscard]] bool signedByLaterSignature(std::int64_t n, const PDFValue::Dict& widget,
                                          ObjectValues& latest, const SignatureHolds& holds);

// Whether a signed widget (a document time stamp's) draws nothing in any viewer: its /Rect has
// no area; or it has an appearance (without one, viewers draw their own), the form does not ask
// for new ones (/NeedAppearances), it has no /MK /BG or /BC, and each appearance stream it can
// show (/N, /R, /D, every state) holds no operator but q Q cm BMC BDC EMC MP DP, read as a
// viewer reads it. Flags are no help: a real /F is no flag to some viewers, and NoView prints.
[[nodiscard]] bool showsNothing(const PDFValue::Dict& widget, ObjectValues& values);

// Whether a widget of an unsigned signature field draws nothing in any viewer: only when its
// /Rect has no area. mupdf draws a placeholder of its own over every other one, whatever its
// appearance; the flags that hide it there are no flags to poppler (see showsNothing).
[[nodiscard]] bool unsignedShowsNothing(const PDFValue::Dict& widget);

// Whether content holds no operator that draws (only q Q cm BMC BDC EMC MP DP).
[[nodiscard]] bool drawsNothing(ByteView content);

// Reads content (a content stream or a /DA string) token by token: each operand value and
// each operator in turn, until `take` answers false. False when `take` did, or when something
// is neither operand nor operator.
using ContentToken = std::function<bool(const PDFValue* operand, std::string_view op)>;
[[nodiscard]] bool readContent(ByteView content, const ContentToken& take);

// Whether the file stores this stream's payload unencrypted.
[[nodiscard]] bool payloadIsClear(const PDFCrypt& crypt, const PDFValue::Dict& dict);

// A widget whose own /V names a document time stamp and that shows nothing.
[[nodiscard]] bool isInvisibleTimeStamp(const PDFValue::Dict& widget, ObjectValues& latest);

// ---- The form (RevisionAuditForm.cpp)

// Whether the latest catalog's form dictionary (direct, or the object it names) differs from
// the signed one only as signing changes it: /Fields keeps its old entries in order, /SigFlags,
// and /DR may gain names that no /DA of the signed revision uses. Throws AuditError and
// SigningError for what does not read.
[[nodiscard]] bool formAllowed(const Roles& roles, ObjectValues& signedRevision,
                               ObjectValues& latest, std::int64_t latestRoot);

// Every name the /DA strings of the signed revision use: the form's and those of its fields
// and of the pages' widgets.
[[nodiscard]] std::set<std::string> namesInAppearanceStrings(ObjectValues& signedRevision,
                                                             const Roles& roles);

// ---- Certification and locks (RevisionAuditPermissions.cpp)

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

// ---- What follows the signed end (RevisionAuditTail.cpp)

// The object headers a PDF lexer finds from `from` on: "N G obj" after any token, but not inside
// a string, a comment or the data of a stream. Stream data is skipped where its /Length says.
struct TailScan {
    struct Header {
        std::int64_t at = 0;
        std::int64_t number = 0;
        // where its "obj" keyword stands
        std::int64_t objAt = 0;
    };
    std::int64_t from = 0;
    std::vector<Header> headers;
    // The first stream whose data viewers may cut differently: /Length (direct, or the object
    // it names) does not end where white space and "endstream" follow, the reader would take
    // other bytes, or "stream" stands outside an object. The scan stops there.
    std::optional<std::int64_t> brokenStreamAt;
    // A string that never closes: from there on headers are looked for at line starts, as a
    // repairing viewer looks for them.
    std::optional<std::int64_t> unterminatedAt;
    // Line starts where the lexer stood between tokens, with no object's dictionary waiting for
    // its "stream": a scan from one of them finds what this one finds after it, unless a header
    // began before it and ends after it.
    std::vector<std::int64_t> neutralLineStarts;
    // Bytes examined, to show the scan is linear.
    std::uint64_t work = 0;
};

// Gives the value of an indirect /Length, or nothing.
using LengthOf = std::function<std::optional<std::int64_t>(std::int64_t objNum)>;

// Scans the file from `from` to its end. With `strict`, a stream whose extent is in doubt stops
// the scan (brokenStreamAt); without, its data runs to the first "endstream", as a repairing
// viewer reads it.
[[nodiscard]] TailScan scanHeaders(ByteView bytes, std::int64_t from, bool strict,
                                   const LengthOf& lengthOf, Budget& budget);

// Every "N G obj" at the start of a line (after spaces), the last of each number: what a viewer
// that repairs line by line finds.
[[nodiscard]] std::unordered_map<std::int64_t, std::int64_t>
lineHeaders(ByteView bytes, std::int64_t from, Budget& budget);

// Where the latest chain lists objects and has sections, as places a header may stand.
struct ListedPlaces {
    ListedPlaces(const PDFReaderListing::Listing& listing, const PDFReader& latest);
    // (where its header stands, object number)
    std::set<std::pair<std::int64_t, std::int64_t>> objects;
    std::unordered_set<std::int64_t> sections;
};

// Whether every object header the scan found at or after signedEnd stands where a section of
// the latest chain lists that object, or is one of its cross-reference streams, and every
// stream there ends where its /Length says.
[[nodiscard]] bool headersListed(const TailScan& scan, std::int64_t signedEnd,
                                 const ListedPlaces& listed);

// Just past the end of line that ends the "stream" keyword at `keyword` (CR LF, LF or CR, as
// viewers take it); absent when the keyword is not there or something else follows it.
[[nodiscard]] std::optional<std::int64_t> streamDataStart(ByteView bytes, std::int64_t keyword);

// Whether a section of the chain read after signedEnd gives one number two different entries.
[[nodiscard]] bool ambiguousRowsAfter(const PDFReaderListing::Listing& listing,
                                      std::int64_t signedEnd);

// Whether a viewer reading the whole file must rebuild its object map where it reads the
// signed revision without: a "startxref" or a link of a section after the signed end that does
// not name a section, a row there whose offset holds no header of its object, or no
// "startxref" in the file's last 1,024 bytes while the signed revision has one in its own.
[[nodiscard]] bool viewersRebuild(ByteView file, std::int64_t signedEnd,
                                  const PDFReaderListing::Listing& listing,
                                  const PDFReader& signedReader, const PDFReader& latest);

// Whether "startxref" stands within the last 1,024 bytes of the data, where viewers look for it.
[[nodiscard]] bool startxrefNearEnd(ByteView data);

// The object map a repairing viewer rebuilds from the whole file's headers (the last header of
// a number wins), by the two ways viewers find headers.
struct RebuiltMap {
    std::unordered_map<std::int64_t, std::int64_t> lexed;
    std::unordered_map<std::int64_t, std::int64_t> lines;
};

// Whether the rebuilt map places every object of the protected set where the reader does.
[[nodiscard]] bool rebuiltMapAgrees(const RebuiltMap& rebuilt, const Protection& protection,
                                    const PDFReader& latest);

// ---- The whole audit (RevisionAudit.cpp)

// What one file's audits share; see Session.
class Shared {
public:
    Shared(std::shared_ptr<const Bytes> file, LatestRevision latest);

    [[nodiscard]] ByteView bytes() const { return *file_; }
    [[nodiscard]] const std::shared_ptr<const Bytes>& file() const { return file_; }
    // The latest revision, asked for once; null when there is none.
    [[nodiscard]] const PDFReader* latest();
    // Its values, shared by every audit; made charging the given budget, and afterwards charging
    // whichever budget the audit that reads them set (see ObjectValues::chargeTo).
    [[nodiscard]] ObjectValues& latestValues(Budget& budget);
    [[nodiscard]] SharedObjects& objects() { return objects_; }
    // The latest chain's listing and where it lists objects; null when it does not read.
    [[nodiscard]] const PDFReaderListing::Listing* listing();
    [[nodiscard]] const ListedPlaces* listedPlaces();
    // The headers a lexer finds after signedEnd (a scan made for an earlier end serves when it
    // passed signedEnd between tokens).
    [[nodiscard]] const TailScan& scanFrom(std::int64_t signedEnd, Budget& budget);
    [[nodiscard]] const RebuiltMap& rebuilt(Budget& budget);
    // What the latest catalog reaches, walked as the protected set is.
    [[nodiscard]] const Protection& latestReach(Budget& budget);

private:
    std::shared_ptr<const Bytes> file_;
    LatestRevision latestRevision_;
    bool latestAsked_ = false;
    const PDFReader* latest_ = nullptr;
    SharedObjects objects_;
    std::optional<Budget> latestBudget_;
    std::unique_ptr<ObjectValues> latestValues_;
    std::optional<std::optional<PDFReaderListing::Listing>> listing_;
    std::unique_ptr<ListedPlaces> listedPlaces_;
    std::vector<std::unique_ptr<TailScan>> scans_;
    std::unique_ptr<RebuiltMap> rebuilt_;
    std::unique_ptr<Protection> latestReach_;
};

// The catalog's number (trailer /Root); AuditError without one.
[[nodiscard]] std::int64_t rootOf(const PDFReader& reader);

// audit(signed:latest:): true when every difference is allowed, false at the first that is not.
// What cannot be read is passed over until the walk ends, so any disallowed change decides; only
// then does it throw AuditError. `latestReach`, when given, is what the latest catalog reaches:
// an object outside it is drawn by no one and may hold anything. Throws BudgetExhausted, and
// AuditError or SigningError for what the latest revision's catalog does not give.
[[nodiscard]] bool audit(const Roles& roles, ObjectValues& signedRevision, ObjectValues& latest,
                         const SignatureHolds& holds = {}, const Protection* latestReach = nullptr);

} // namespace ZodivevErov::RevisionAudit::detail
