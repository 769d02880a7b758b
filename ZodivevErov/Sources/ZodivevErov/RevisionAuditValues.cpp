/*
 * Turns the objects of one PDF revision into values that can be compared with those of another
 * revision. ObjectValues works in two stages: readStored parses an object as it lies in the file,
 * then readValue decrypts its strings and adds a SHA-256 digest for a stream's payload. Both
 * stages keep their results, in SharedObjects by byte offset so that other revisions can use them,
 * or in the ObjectValues itself when they cannot be shared. Parsing, decrypting and hashing draw
 * on one Budget, which ends the work with BudgetExhausted when it runs out; an object that does
 * not parse ends in AuditError. The small helpers look up dictionary entries and test whether a
 * list kept its order.
 */
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "Platform/Crypto.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using ByteText::bytesOf;
using ByteText::textOf;

// A bit mask of the rules that are off, shared by the whole process; 0 leaves every rule on.
std::atomic<unsigned> switchedOff{0};

// The first position at or after `position` that is neither white space nor inside a comment.
std::size_t skippingWhitespaceAndComments(ByteView text, std::size_t position)
{
    // Comments and white space may alternate, so both are tried until neither matches. The inner
    // loop stops on the line end, which the next round skips as white space. In " % a\nstream" the
    // result is 5, the "s"; when nothing else follows, it is the text's size.
    while (position < text.size()) {
        if (text[position] == '%') {
            while (position < text.size() && text[position] != '\n' && text[position] != '\r')
                ++position;
        } else if (PDFByteUtilities::isWhitespace(text[position])) {
            ++position;
        } else {
            break;
        }
    }
    return position;
}

// The keyword "stream" as a whole token at `at`.
bool isStreamKeyword(ByteView text, std::size_t at)
{
    constexpr std::string_view keyword = "stream";
    if (textOf(text).substr(at, keyword.size()) != keyword) return false;
    const auto after = at + keyword.size();
    // A longer word is not the keyword: "streams" fails because "s" is a regular character, while
    // "stream" before a line end or at the end of the text passes.
    return after == text.size() || !PDFValueParser::isRegular(text[after]);
}

// The value with every string decrypted for object n, except the /Contents of a dictionary with
// /ByteRange: a signature value, which every writer leaves in clear (decrypting it fails on
// AES padding). Charges the strings' bytes.
PDFValue decryptedStrings(const PDFValue& value, const PDFCrypt& crypt, std::int64_t n,
                          std::int64_t generation, Budget& budget)
{
    if (const auto* string = value.stringValue()) {
        // Charged before decrypting, so a string the budget cannot cover costs no decryption.
        budget.charge(string->size());
        return PDFValue::string(crypt.decrypt(*string, n, generation));
    }
    if (const auto* elements = value.arrayValue()) {
        PDFValue::Array decrypted;
        decrypted.reserve(elements->size());
        for (const auto& element : *elements)
            decrypted.push_back(decryptedStrings(element, crypt, n, generation, budget));
        return PDFValue::array(std::move(decrypted));
    }
    if (const auto* dict = value.dictValue()) {
        // Decided for each dictionary by its own keys: a dictionary nested in a signature value is
        // exempt only if it has /ByteRange itself or lies within the /Contents left as it is.
        const bool signatureValue = dict->contains("ByteRange");
        PDFValue::Dict decrypted;
        for (const auto& [key, entryValue] : *dict) {
            decrypted.emplace(key,
                              signatureValue && key == "Contents"
                                  ? entryValue
                                  : decryptedStrings(entryValue, crypt, n, generation, budget));
        }
        return PDFValue::dict(std::move(decrypted));
    }
    // Numbers, names, references and the like hold no string and come back unchanged.
    return value;
}

// The first filter is /Crypt and its parameters name the Identity filter (the default).
bool usesIdentityCryptFilter(const PDFValue::Dict& dict)
{
    // /Filter may be one name or an array of them: both /Crypt and [/Crypt /FlateDecode] give
    // Crypt. An empty array gives null, which then counts as no filter.
    const auto firstOf = [](const PDFValue& value) {
        if (const auto* elements = value.arrayValue()) {
            return elements->empty() ? PDFValue() : elements->front();
        }
        return value;
    };
    const auto filter = firstOf(entry(dict, "Filter"));
    if (!filter.nameValue() || *filter.nameValue() != "Crypt") return false;
    const auto* parms = dictionaryOf(firstOf(entry(dict, "DecodeParms")));
    if (!parms) return true;
    const auto name = entry(*parms, "Name");
    return !name.nameValue() || *name.nameValue() == "Identity";
}

} // namespace

// One matching case is enough. readValue relies on this answer to choose between hashing the
// payload as it lies and decrypting it first, so a wrong "clear" would compare cipher text.
bool payloadIsClear(const PDFCrypt& crypt, const PDFValue::Dict& dict)
{
    return crypt.streamsAreClear || isName(dict, "Type", "XRef") ||
           (crypt.metadataIsClear && isName(dict, "Type", "Metadata")) ||
           usesIdentityCryptFilter(dict);
}

// Replaces the whole mask: rules switched off by an earlier call come back on unless they are
// named again, and 0 restores them all.
void switchOffForTesting(unsigned rules)
{
    switchedOff.store(rules, std::memory_order_relaxed);
}

bool ruleOn(Rule rule)
{
    // With a mask of 6, rules whose bits are 2 or 4 are off and a rule with bit 1 stays on.
    // Relaxed order is enough because the mask publishes no other data.
    return (switchedOff.load(std::memory_order_relaxed) & static_cast<unsigned>(rule)) == 0;
}

// The allowance grows with the file and has a floor for small ones: a 1 MiB file gets 8 + 16 = 24
// MiB, an empty one 16 MiB.
Budget Budget::forFile(std::uint64_t fileSize)
{
    constexpr std::uint64_t base = 16ULL * 1024 * 1024;
    return Budget(fileSize * 8 + base);
}

void Budget::charge(std::uint64_t bytes)
{
    if (bytes > remaining_) {
        // Emptied before throwing, so a caller that catches the exception cannot go on with
        // smaller charges: with 10 left, a charge of 11 fails and a later charge of 1 fails too. A
        // charge equal to what is left still passes.
        remaining_ = 0;
        throw BudgetExhausted{};
    }
    remaining_ -= bytes;
}

const PDFValue::Dict* dictionaryOf(const PDFValue& value)
{
    return value.dictValue();
}

const PDFValue& entry(const PDFValue::Dict& dict, std::string_view key)
{
    // An absent key reads as a null value, so callers can ask for a type straight away. The static
    // keeps the returned reference valid after the call.
    static const PDFValue absent;
    const auto found = dict.find(std::string(key));
    return found == dict.end() ? absent : found->second;
}

bool isName(const PDFValue::Dict& dict, std::string_view key, std::string_view name)
{
    const auto value = entry(dict, key);
    return value.nameValue() && *value.nameValue() == name;
}

// Gives nothing for a missing key and for a value written directly in the dictionary. The
// generation of the reference is dropped.
std::optional<std::int64_t> refNumber(const PDFValue::Dict& dict, std::string_view key)
{
    if (const auto ref = entry(dict, key).refValue()) return ref->objectNumber;
    return std::nullopt;
}

PDFValue resolvedOrNull(const PDFValue& value, ObjectValues& values)
{
    const auto ref = value.refValue();
    if (!ref) return value;
    // Follows one reference. An object that cannot be read comes back as null, so the caller
    // cannot tell it from a real null.
    return unlessUnreadable([&] { return values.value(ref->objectNumber); }).value_or(PDFValue());
}

// True when the old elements appear in the grown array in the same order, with anything added
// between them. [A, B] is kept in [A, X, B] but not in [B, A]; an empty old array is kept in any
// other.
bool keptInOrder(const PDFValue::Array& old, const PDFValue::Array& grown)
{
    std::size_t next = 0;
    for (const auto& element : old) {
        while (next < grown.size() && !PDFValue::same(element, grown[next], false))
            ++next;
        if (next == grown.size()) return false;
        // Steps past the match, so one grown element cannot stand for two equal old ones.
        ++next;
    }
    return true;
}

bool keptInOrder(const std::vector<std::int64_t>& old, const std::vector<std::int64_t>& grown)
{
    auto next = grown.begin();
    for (const auto number : old) {
        // The search resumes after the last match. For old {3, 7} and grown {7, 3}, 3 is found
        // last and nothing remains in which to find 7, so the order was not kept.
        next = std::find(next, grown.end(), number);
        if (next == grown.end()) return false;
        ++next;
    }
    return true;
}

std::size_t SharedObjects::cryptIndex(const std::optional<PDFCrypt>& crypt)
{
    // Equal crypt states, the absent one included, get the same index, which lets revisions share
    // decrypted values. Entries are added at the end here, so indexes handed out earlier keep
    // their meaning.
    const auto found = std::find(crypts_.begin(), crypts_.end(), crypt);
    if (found != crypts_.end()) return static_cast<std::size_t>(found - crypts_.begin());
    crypts_.push_back(crypt);
    return crypts_.size() - 1;
}

ObjectValues::ObjectValues(const PDFReader& reader, Budget& budget, SharedObjects* shared)
    : reader_(reader), budget_(&budget), shared_(shared)
{
    if (shared_) crypt_ = shared_->cryptIndex(reader_.crypt);
}

bool ObjectValues::reusable(std::int64_t end) const
{
    // A reading is good for this revision only if all the bytes it rests on lie within it. With
    // 5000 bytes, a reading that ends at 5000 is reused and one that ends at 5001 is not.
    return end <= static_cast<std::int64_t>(reader_.bytes.size());
}

// The key for the shared maps. Object-stream members have no byte offset of their own, so they get
// none and stay with this ObjectValues.
std::optional<std::int64_t> ObjectValues::sharedOffset(std::int64_t objNum) const
{
    if (!shared_) return std::nullopt;
    const auto location = reader_.locations.find(objNum);
    if (location == reader_.locations.end() ||
        location->second.kind != PDFReader::Location::Kind::offset) {
        return std::nullopt;
    }
    return location->second.offset;
}

template <typename Kept>
const Kept* ObjectValues::sharedReading(const std::unordered_map<std::int64_t, Kept>& readings,
                                        std::optional<std::int64_t> offset,
                                        std::int64_t objNum) const
{
    if (!offset) return nullptr;
    const auto known = readings.find(*offset);
    // The number is checked as well as the offset, because two numbers may be located at the same
    // place.
    if (known == readings.end() || known->second.number != objNum || !reusable(known->second.end)) {
        return nullptr;
    }
    return &known->second;
}

// Looks in the shared readings and then in this revision's own; it reads nothing and charges
// nothing.
const StoredObject* ObjectValues::kept(std::int64_t objNum) const
{
    if (shared_) {
        if (const auto* known = sharedReading(shared_->stored, sharedOffset(objNum), objNum))
            return known;
    }
    const auto found = stored_.find(objNum);
    return found == stored_.end() ? nullptr : &found->second;
}

const StoredObject& ObjectValues::stored(std::int64_t objNum)
{
    if (const auto* known = kept(objNum)) return *known;
    return remembering(objNum, [&]() -> const StoredObject& {
        auto read = readStored(objNum);
        // What a shorter revision read where a longer one read first stays its own.
        const auto offset = sharedOffset(objNum);
        // An offset implies shared_ is set. An entry already there is left alone, which also keeps
        // references handed out earlier intact.
        if (offset && !shared_->stored.contains(*offset)) {
            return shared_->stored.emplace(*offset, std::move(read)).first->second;
        }
        return stored_.emplace(objNum, std::move(read)).first->second;
    });
}

// For objects needed once: the reading is returned but not kept, so memory does not grow with
// their number. Asking again for one that is not kept reads and charges it again.
StoredObject ObjectValues::storedOnce(std::int64_t objNum)
{
    if (const auto* known = kept(objNum)) return *known;
    return remembering(objNum, [&] { return readStored(objNum); });
}

// Keeps small facts about an object instead of its whole value. The shared map is tried first,
// then the own one, and then the object is read once and make draws the facts from it. They carry
// the end of that reading, so sharing them follows the same bound as sharing the object.
template <typename Facts, typename Make>
const Facts& ObjectValues::keptFacts(
    std::int64_t objNum, std::unordered_map<std::int64_t, SharedObjects::Kept<Facts>>* shared,
    std::unordered_map<std::int64_t, SharedObjects::Kept<Facts>>& own, Make&& make)
{
    const auto offset = shared ? sharedOffset(objNum) : std::nullopt;
    if (shared) {
        if (const auto* known = sharedReading(*shared, offset, objNum)) return known->facts;
    }
    if (const auto found = own.find(objNum); found != own.end()) return found->second.facts;
    // This is the stored value: its strings are not decrypted, so neither are those in the facts.
    const auto read = storedOnce(objNum);
    SharedObjects::Kept<Facts> made{make(read.value), objNum, read.end};
    if (offset && !shared->contains(*offset)) {
        return shared->emplace(*offset, std::move(made)).first->second.facts;
    }
    return own.emplace(objNum, std::move(made)).first->second.facts;
}

const std::vector<NamedRef>& ObjectValues::references(std::int64_t objNum)
{
    return keptFacts(objNum, shared_ ? &shared_->references : nullptr, references_,
                     [&](const PDFValue& value) {
                         auto refs = namedReferences(value);
                         // Charged when the list is made; later calls that find it kept cost
                         // nothing.
                         budget_->charge(refs.size() * sizeof(NamedRef));
                         return refs;
                     });
}

const FieldFacts& ObjectValues::fieldFacts(std::int64_t objNum)
{
    return keptFacts(objNum, shared_ ? &shared_->fields : nullptr, fields_,
                     [&](const PDFValue& value) {
                         FieldFacts facts;
                         const auto* dict = dictionaryOf(value);
                         // An object that is no dictionary yields empty facts, not an error.
                         if (!dict) return facts;
                         if (const auto* kids = entry(*dict, "Kids").arrayValue()) {
                             // The whole array is charged, although kids that are not references
                             // are then left out.
                             budget_->charge(kids->size() * sizeof(std::int64_t));
                             for (const auto& kid : *kids) {
                                 if (const auto ref = kid.refValue()) {
                                     facts.kids.push_back(ref->objectNumber);
                                 }
                             }
                         }
                         facts.signatureField = isName(*dict, "FT", "Sig");
                         facts.value = entry(*dict, "V");
                         return facts;
                     });
}

StoredObject ObjectValues::readStored(std::int64_t objNum)
{
    // The text runs to the object's "endobj", however far that is; the parser stops after the
    // first value, and only what it read is charged.
    const ByteView text = bytesOf(reader_.objectBodyView(objNum));
    PDFValueParser parser(text);
    const auto value = parser.parseValue(0);
    // Charged before the failure check, so text that does not parse costs budget as well. The
    // position is capped at the text's size.
    budget_->charge(std::min(parser.position, text.size()));
    if (!value) throw AuditError{};
    StoredObject stored{*value, false, objNum, 0};
    // A stream's data follows a dictionary, so other values need no look for the keyword.
    if (value->dictValue()) {
        const auto keyword = skippingWhitespaceAndComments(text, parser.position);
        budget_->charge(keyword - parser.position);
        stored.isStream = isStreamKeyword(text, keyword);
    }
    // Reused only by a revision that holds the whole object, "endobj" included.
    const auto textEnd =
        static_cast<std::int64_t>(text.data() + text.size() - reader_.bytes.data());
    if (textEnd >= 0 && textEnd <= static_cast<std::int64_t>(reader_.bytes.size())) {
        // The 6 is the length of "endobj". If the body ends at 1000 and one line end follows, the
        // keyword starts at 1001 and the object ends at 1007, so a revision of 1006 bytes must
        // read for itself.
        stored.end = PDFReader::skippingWhitespace(reader_.bytes, textEnd) + 6;
    } else {
        // The text does not lie in the file's own bytes, so no position there bounds it; the
        // maximum keeps the reading from being reused by offset.
        stored.end = std::numeric_limits<std::int64_t>::max();
    }
    return stored;
}

PDFValue ObjectValues::value(std::int64_t objNum)
{
    if (const auto found = values_.find(objNum); found != values_.end()) return found->second;
    const auto& read = stored(objNum);
    const auto& location = reader_.locations.at(objNum);
    const bool atOffset = location.kind == PDFReader::Location::Kind::offset;
    // Object-stream members, and objects without stream data in a file that encrypts nothing,
    // are their stored values: kept once, with those.
    if (!atOffset || (!read.isStream && !reader_.crypt)) return read.value;
    // The same bytes give different values under different crypt states, so the state is part of
    // the key.
    const std::pair key{location.offset, crypt_};
    if (shared_) {
        const auto known = shared_->values.find(key);
        if (known != shared_->values.end() && reusable(known->second.end) &&
            read.number == objNum) {
            return known->second.value;
        }
    }
    return remembering(objNum, [&] {
        auto made = readValue(objNum, read);
        if (shared_ && !shared_->values.contains(key)) {
            return shared_->values.emplace(key, std::move(made)).first->second.value;
        }
        return values_.emplace(objNum, std::move(made.value)).first->second;
    });
}

SharedObjects::Value ObjectValues::readValue(std::int64_t objNum, const StoredObject& stored)
{
    // Object-stream members came out of a stream decrypted whole: they are plain already.
    const auto& location = reader_.locations.at(objNum);
    if (location.kind != PDFReader::Location::Kind::offset) return {stored.value, stored.end};
    const auto& crypt = reader_.crypt;
    // Without encryption the generation plays no part and 0 stands in. With it, decryption needs
    // the generation, so an unknown one ends the reading.
    const auto generation = crypt ? reader_.generation(objNum) : std::optional<std::int64_t>(0);
    if (!generation) throw AuditError{};

    PDFValue value = stored.value;
    const auto* storedDict = dictionaryOf(stored.value);
    const bool isXRef = storedDict && isName(*storedDict, "Type", "XRef");
    // Cross-reference streams and the /Encrypt dictionary hold their strings in clear even in an
    // encrypted file; decrypting them would garble them.
    if (crypt && !crypt->stringsAreClear && !isXRef &&
        PDFReader::objectRef("/Encrypt", reader_.trailerDict) != objNum) {
        value = decryptedStrings(stored.value, *crypt, objNum, *generation, *budget_);
    }
    if (!stored.isStream) return {value, stored.end};

    // The payload is hashed in place; a relocated image is never copied, unless it must be
    // decrypted first.
    const auto dictText = textOf(bytesOf(reader_.objectDictionaryView(objNum)));
    const ByteView payload =
        PDFReader::streamData(objNum, location.offset, dictText, reader_.bytes);
    // A payload that must be decrypted is charged twice, once here and once below: 1000 bytes cost
    // 2000.
    budget_->charge(payload.size());
    std::optional<Bytes> digest;
    if (crypt && !payloadIsClear(*crypt, *storedDict)) {
        budget_->charge(payload.size());
        digest = Platform::digest(Platform::DigestAlgorithm::sha256,
                                  crypt->decrypt(payload, objNum, *generation));
    } else {
        digest = Platform::digest(Platform::DigestAlgorithm::sha256, payload);
    }
    // A digest that fails leaves the payload unknown, which the audit cannot judge.
    if (!digest) throw AuditError{};
    auto entries = *dictionaryOf(value);
    // The digest joins the dictionary as an ordinary entry, so PDFValue::same sees a changed
    // payload without holding it. The payload is hashed with its filters still applied, so the
    // same data compressed differently counts as changed.
    entries.insert_or_assign(" stream", PDFValue::string(std::move(*digest)));
    const auto payloadEnd =
        static_cast<std::int64_t>(payload.data() + payload.size() - reader_.bytes.data());
    // The payload may run past the end found by readStored, for example when its data contains
    // "endobj". With ends of 1007 and 1500 the value needs 1500 bytes, and a shorter revision does
    // not reuse it.
    return {PDFValue::dict(std::move(entries)), std::max(stored.end, payloadEnd)};
}

} // namespace ZodivevErov::RevisionAudit::detail
