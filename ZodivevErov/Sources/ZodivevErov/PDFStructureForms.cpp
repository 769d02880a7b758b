#include "ZodivevErov/PDFStructure.hpp"

#include "ZodivevErov/PDFStructureDetail.hpp"
#include "ZodivevErov/PDFStructureMatchers.hpp"

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/UTF8.hpp"

#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace ZodivevErov {

namespace {

using detail::plainString;
using detail::stringsNeedDecryption;
using PDFStructureMatchers::bytesOf;
using PDFStructureMatchers::contains;

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

std::size_t skipWhitespace(PDFTextView text, std::size_t i)
{
    while (i < text.size() && PDFByteUtilities::isWhitespace(static_cast<std::uint8_t>(text[i])))
        ++i;
    return i;
}

// "N G R" at i; moves i past the "R".
std::optional<std::int64_t> referenceAt(PDFTextView text, std::size_t& i)
{
    auto position = static_cast<std::int64_t>(i);
    const auto number = PDFReader::referenceAt(text, position);
    i = static_cast<std::size_t>(position);
    return number;
}

// Reads the literal string that opens at bytes[start] == '(' as stored: a backslash keeps the
// byte after it unchanged (so "\)" gives ")" and "\n" the letter n; a backslash at the very end
// stays), and nested parentheses stay in the string. Returns the index after the closing ")", or
// the end when the string is left open.
std::size_t readRawLiteral(ByteView bytes, std::size_t start, Bytes& string)
{
    std::size_t depth = 1; // at most one per byte, so it cannot overflow
    for (std::size_t i = start + 1; i < bytes.size(); ++i) {
        const auto b = bytes[i];
        if (b == '\\' && i + 1 < bytes.size()) {
            string.push_back(bytes[++i]);
            continue;
        }
        if (b == '(') ++depth;
        if (b == ')' && --depth == 0) return i + 1;
        string.push_back(b);
    }
    return bytes.size();
}

// The literal strings of array text as stored (see readRawLiteral); hexadecimal strings are not
// read.
std::vector<Bytes> rawLiteralStrings(ByteView bytes)
{
    std::vector<Bytes> strings;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '(') {
            ++i;
            continue;
        }
        Bytes string;
        i = readRawLiteral(bytes, i, string);
        strings.push_back(std::move(string));
    }
    return strings;
}

// The index of the "]" that closes the array opening at text[open], passing over literal and
// hexadecimal strings, so that a field name such as (form1[0].Sig[0]) stays whole.
std::optional<std::size_t> arrayEnd(PDFTextView text, std::size_t open)
{
    const auto bytes = bytesOf(text);
    std::size_t i = open + 1;
    while (i < bytes.size()) {
        if (bytes[i] == ']') return i;
        if (bytes[i] == '(') {
            Bytes skipped;
            i = readRawLiteral(bytes, i, skipped);
        } else if (bytes[i] == '<') {
            const auto close = text.find('>', i);
            if (close == PDFTextView::npos) return std::nullopt;
            i = close + 1;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// The strings of array text, decoded as PDF strings (escapes and hexadecimal digits), for
// ciphertext: its bytes are only the bytes the writer encrypted once the string syntax is undone,
// and writers store most ciphertext as hexadecimal strings.
std::vector<Bytes> decodedStrings(const Bytes& bytes)
{
    std::vector<Bytes> strings;
    std::int64_t i = 0;
    const auto size = static_cast<std::int64_t>(bytes.size());
    while (i < size) {
        const auto b = bytes[static_cast<std::size_t>(i)];
        if (b == '(' || b == '<') {
            std::int64_t position = i;
            if (auto string = PDFCrypt::readString(bytes, position); string && position > i) {
                strings.push_back(std::move(*string));
                i = position;
                continue;
            }
        }
        ++i;
    }
    return strings;
}

// One entry of a signature's /Reference array: a reference dictionary inline, or the number of
// the object that holds it.
using ReferenceItem = std::variant<PDFText, std::int64_t>;

// The entries of the signature dictionary's depth-1 /Reference array, in order, up to the first
// item that is neither a dictionary nor "N G R".
std::vector<ReferenceItem> referenceItems(PDFTextView signature)
{
    std::vector<ReferenceItem> items;
    const auto after = PDFReader::topLevelIndexAfterKey("/Reference", signature);
    if (!after) return items;
    std::size_t i = skipWhitespace(signature, static_cast<std::size_t>(*after));
    if (i >= signature.size() || signature[i] != '[') return items;
    ++i;
    while (true) {
        i = skipWhitespace(signature, i);
        if (i >= signature.size() || signature[i] == ']') return items;
        if (signature.substr(i, 2) == "<<") {
            try {
                auto dict =
                    PDFReader::dictionaryBody(bytesOf(signature), static_cast<std::int64_t>(i));
                i += dict.size();
                items.emplace_back(std::move(dict));
            } catch (const SigningError&) {
                return items;
            }
        } else if (const auto n = referenceAt(signature, i)) {
            items.emplace_back(*n);
        } else {
            return items;
        }
    }
}

} // namespace

// Names of a lock's /Fields array and field names /T are decrypted only where the file stores
// them encrypted.
bool detail::stringsNeedDecryption(const PDFReader& reader, std::int64_t objectNumber)
{
    return reader.crypt && !reader.crypt->stringsAreClear && !reader.isInObjectStream(objectNumber);
}

Bytes detail::plainString(Bytes stored, std::int64_t objectNumber, const PDFReader& reader)
{
    if (!stringsNeedDecryption(reader, objectNumber)) return stored;
    try {
        return reader.crypt->decrypt(stored, objectNumber, 0);
    } catch (const SigningError&) {
        return stored;
    }
}

PDFText PDFStructure::objectDictionary(const PDFReader& reader, std::int64_t n)
{
    return PDFText(reader.objectDictionaryView(n));
}

std::optional<PDFTextView> PDFStructure::readableDictionary(const PDFReader& reader, std::int64_t n)
{
    try {
        return reader.objectDictionaryView(n);
    } catch (const SigningError&) {
        return std::nullopt;
    }
}

PDFText PDFStructure::inlineDictValue(std::string_view key, PDFTextView text)
{
    return PDFText(inlineDictView(key, text));
}

PDFTextView PDFStructure::inlineDictView(std::string_view key, PDFTextView text)
{
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) throw SigningError::pdf("inline value for " + std::string(key) + " not found");
    return PDFReader::dictionaryBodyView(bytesOf(text), *after);
}

std::string PDFStructure::decodeTextString(ByteView bytes)
{
    std::string out;
    if (bytes.size() < 2 || bytes[0] != 0xFE || bytes[1] != 0xFF) {
        out.reserve(bytes.size());
        for (const auto b : bytes)
            appendUTF8(out, b);
        return out;
    }
    std::vector<char32_t> units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            appendUTF8(out, replacementCharacter);
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

std::vector<std::int64_t> PDFStructure::refs(std::string_view key, PDFTextView text,
                                             std::size_t limit)
{
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) return {};
    return arrayRefs(text.substr(static_cast<std::size_t>(*after)), limit);
}

std::vector<std::int64_t> PDFStructure::arrayRefs(PDFTextView text, std::size_t limit)
{
    std::vector<std::int64_t> numbers;
    std::size_t i = skipWhitespace(text, 0);
    if (i >= text.size() || text[i] != '[') return numbers;
    ++i;
    while (numbers.size() < limit) {
        i = skipWhitespace(text, i);
        if (i >= text.size() || text[i] == ']') return numbers;
        const auto n = referenceAt(text, i);
        if (!n) return numbers;
        numbers.push_back(*n);
    }
    return numbers;
}

std::optional<std::int64_t> PDFStructure::leadingRef(PDFTextView text)
{
    std::size_t i = 0;
    return referenceAt(text, i);
}

std::optional<PDFStructure::NumberedText>
PDFStructure::entryTransformParams(const NumberedText& entry, std::string_view method,
                                   const PDFReader& reader)
{
    if (PDFReader::nameValue("/TransformMethod", entry.body) != method) return std::nullopt;
    if (const auto ref = PDFReader::topLevelObjectRef("/TransformParams", entry.body)) {
        if (const auto params = readableDictionary(reader, *ref))
            return NumberedText{*ref, PDFText(*params)};
        // A certification whose parameters object does not read must not take its /P from
        // some later dictionary of the entry (such as /Data); a lock still looks there.
        if (method == "DocMDP") return std::nullopt;
    }
    const auto after = PDFReader::topLevelIndexAfterKey("/TransformParams", entry.body);
    if (!after) return std::nullopt;
    try {
        return NumberedText{entry.objectNumber,
                            PDFReader::dictionaryBody(bytesOf(entry.body), *after)};
    } catch (const SigningError&) {
        return std::nullopt;
    }
}

std::optional<PDFStructure::NumberedText>
PDFStructure::transformParams(const NumberedText& signature, std::string_view method,
                              const PDFReader& reader)
{
    // An entry object listed again gives the same answer; reading it once keeps a long array of
    // one large object cheap.
    std::unordered_set<std::int64_t> tried;
    for (const auto& item : referenceItems(signature.body)) {
        NumberedText entry{signature.objectNumber, {}};
        if (const auto* inlineEntry = std::get_if<PDFText>(&item)) {
            entry.body = *inlineEntry;
        } else {
            entry.objectNumber = std::get<std::int64_t>(item);
            if (!tried.insert(entry.objectNumber).second) continue;
            auto body = readableDictionary(reader, entry.objectNumber);
            if (!body) continue;
            entry.body = std::move(*body);
        }
        if (auto params = entryTransformParams(entry, method, reader)) return params;
    }
    // Some writers put the transform into the signature dictionary itself, without /Reference.
    return entryTransformParams(signature, method, reader);
}

std::optional<std::int64_t> PDFStructure::readDocMDPPermission(PDFTextView rootDict,
                                                               const PDFReader& reader)
{
    std::optional<PDFText> perms;
    if (const auto ref = PDFReader::topLevelObjectRef("/Perms", rootDict)) {
        perms = readableDictionary(reader, *ref);
    } else if (contains(rootDict, "/Perms")) {
        try {
            perms = inlineDictValue("/Perms", rootDict);
        } catch (const SigningError&) {
        }
    }
    if (!perms) return std::nullopt;

    const auto signatureNumber = PDFReader::objectRef("/DocMDP", *perms);
    if (!signatureNumber) return std::nullopt;
    const auto signature = readableDictionary(reader, *signatureNumber);
    if (!signature) return std::nullopt;

    // Certified from here on. Only the DocMDP entry's own parameters count: another transform's
    // parameters listed before it would misstate the permission.
    const auto params = transformParams({*signatureNumber, PDFText(*signature)}, "DocMDP", reader);
    if (!params) return 2;
    return PDFReader::topLevelIntValue("/P", params->body).value_or(2);
}

std::optional<PDFStructure::ExistingAcroForm> PDFStructure::resolveAcroForm(PDFTextView rootDict,
                                                                            const PDFReader& reader)
{
    if (!contains(rootDict, "/AcroForm")) return std::nullopt;
    ExistingAcroForm form;
    const auto ref = PDFReader::objectRef("/AcroForm", rootDict);
    if (auto body = ref ? readableDictionary(reader, *ref) : std::nullopt) {
        form.objectNumber = ref;
        form.body = std::move(*body);
    } else {
        try {
            form.body = inlineDictValue("/AcroForm", rootDict);
        } catch (const SigningError&) {
            return std::nullopt;
        }
    }
    if (const auto fields = PDFReader::objectRef("/Fields", form.body)) {
        try {
            form.fieldsArray = NumberedText{*fields, reader.objectBody(*fields)};
        } catch (const SigningError&) {
        }
    }
    return form;
}

namespace {

// The /Fields list of a form: from the array object when /Fields names one, else inline.
std::vector<std::int64_t> topLevelFields(const PDFStructure::ExistingAcroForm& form)
{
    if (form.fieldsArray) return PDFStructure::refs("/Fields", "/Fields " + form.fieldsArray->body);
    return PDFStructure::refs("/Fields", form.body);
}

} // namespace

std::vector<std::int64_t> PDFStructure::allFieldRefs(const std::optional<ExistingAcroForm>& form,
                                                     const PDFReader& reader)
{
    if (!form) return {};
    std::vector<std::int64_t> numbers;
    for (const auto& node : fieldNodes(*form, reader))
        numbers.push_back(node.number);
    return numbers;
}

std::vector<PDFStructure::FieldNode> PDFStructure::fieldNodes(const ExistingAcroForm& form,
                                                              const PDFReader& reader)
{
    // Every number enters the work list once; only its first fieldObjectLimit entries can be
    // visited, so the list stops growing there and a wide or shared /Kids array costs no more.
    std::vector<std::int64_t> work;
    std::unordered_set<std::int64_t> queued;
    const auto enqueue = [&](const std::vector<std::int64_t>& numbers) {
        for (const auto n : numbers) {
            if (work.size() >= fieldObjectLimit) return;
            if (queued.insert(n).second) work.push_back(n);
        }
    };
    enqueue(topLevelFields(form));

    // A /Kids array object that many fields name is read once.
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> kidsArrays;
    std::vector<FieldNode> result;
    for (std::size_t next = 0; next < work.size(); ++next) {
        const auto n = work[next];
        auto& node = result.emplace_back(FieldNode{n, std::nullopt});
        if (work.size() >= fieldObjectLimit) continue;
        node.dictionary = readableDictionary(reader, n);
        const auto& text = node.dictionary;
        if (!text || !contains(*text, "/Kids")) continue;
        const auto kids = refs("/Kids", *text);
        if (!kids.empty()) {
            enqueue(kids);
            continue;
        }
        if (const auto kidsArray = PDFReader::objectRef("/Kids", *text)) {
            auto [at, fresh] = kidsArrays.try_emplace(*kidsArray);
            if (fresh) {
                try {
                    at->second = arrayRefs(reader.objectBodyView(*kidsArray));
                } catch (const SigningError&) {
                }
            }
            enqueue(at->second);
        }
    }
    return result;
}

namespace {

// The literal strings of the first array in the text, decoded as text; strings are decrypted for
// `holder` where the file stores them encrypted.
std::set<std::string> namesInArrayText(PDFTextView arrayText, std::int64_t holder,
                                       const PDFReader& reader)
{
    const auto open = arrayText.find('[');
    if (open == PDFTextView::npos) return {};
    const auto close = arrayEnd(arrayText, open);
    if (!close) return {};
    const auto bytes = PDFReader::bytesOfText(arrayText.substr(open + 1, *close - open - 1));

    std::set<std::string> names;
    if (stringsNeedDecryption(reader, holder)) {
        for (auto& string : decodedStrings(bytes))
            names.insert(
                PDFStructure::decodeTextString(plainString(std::move(string), holder, reader)));
    } else {
        for (const auto& string : rawLiteralStrings(bytes))
            names.insert(PDFStructure::decodeTextString(string));
    }
    return names;
}

// The names of array object n; absent when it cannot be read.
std::optional<std::set<std::string>> namesInArrayObject(std::int64_t n, const PDFReader& reader)
{
    try {
        return namesInArrayText(reader.objectBodyView(n), n, reader);
    } catch (const SigningError&) {
        return std::nullopt;
    }
}

// The names of the array written after the first occurrence of the key in the dictionary.
std::set<std::string> namesAfterKey(std::string_view key, PDFTextView dict, std::int64_t holder,
                                    const PDFReader& reader)
{
    const auto at = dict.find(key);
    if (at == PDFTextView::npos) return {};
    return namesInArrayText(dict.substr(at + key.size()), holder, reader);
}

} // namespace

std::set<std::string> PDFStructure::stringNamesInArray(std::string_view key, PDFTextView dict,
                                                       std::int64_t sourceObject,
                                                       const PDFReader& reader)
{
    if (const auto ref = PDFReader::objectRef(key, dict)) {
        if (auto names = namesInArrayObject(*ref, reader)) return std::move(*names);
    }
    return namesAfterKey(key, dict, sourceObject, reader);
}

bool PDFStructure::fieldLockMatches(const std::optional<ExistingAcroForm>& form,
                                    const std::optional<std::string>& fieldName,
                                    const PDFReader& reader)
{
    if (!form) return false;
    // Up to fieldObjectLimit fields may name one lock object, one signature or one /Fields array
    // object; each of those is read and answered once, so that a large shared object costs no
    // more than once. An answer depends only on the object, so a repeat gives the same answer.
    std::unordered_map<std::int64_t, std::optional<bool>> listedByArrayObject;
    const auto listed = [&](const NumberedText& lock) {
        if (const auto ref = PDFReader::objectRef("/Fields", lock.body)) {
            auto [at, fresh] = listedByArrayObject.try_emplace(*ref);
            if (fresh) {
                if (const auto names = namesInArrayObject(*ref, reader))
                    at->second = names->contains(*fieldName);
            }
            if (at->second) return *at->second;
        }
        return namesAfterKey("/Fields", lock.body, lock.objectNumber, reader).contains(*fieldName);
    };
    const auto locks = [&](const NumberedText& lock) {
        const auto action = PDFReader::nameValue("/Action", lock.body);
        if (action == "All") return true;
        if (!fieldName || (action != "Include" && action != "Exclude")) return false;
        return listed(lock) == (action == "Include");
    };

    std::unordered_map<std::int64_t, std::optional<bool>> byLockObject; // absent: unreadable
    std::unordered_map<std::int64_t, bool> byFieldMDPOfSignature;
    for (const auto& [n, read] : fieldNodes(*form, reader)) {
        const auto field = read ? read : readableDictionary(reader, n);
        if (!field) continue;
        // Asked first: most fields of a large form are unsigned, and an unsigned field locks
        // nothing.
        const auto signatureNumber = PDFReader::objectRef("/V", *field);
        if (!signatureNumber || PDFReader::nameValue("/FT", *field) != "Sig") continue;

        std::optional<bool> lockAnswer;
        if (const auto lockRef = PDFReader::objectRef("/Lock", *field)) {
            auto [at, fresh] = byLockObject.try_emplace(*lockRef);
            if (fresh) {
                if (const auto lock = readableDictionary(reader, *lockRef))
                    at->second = locks({*lockRef, PDFText(*lock)});
            }
            lockAnswer = at->second;
        }
        if (!lockAnswer && contains(*field, "/Lock")) {
            try {
                lockAnswer = locks({n, inlineDictValue("/Lock", *field)});
            } catch (const SigningError&) {
            }
        }
        if (lockAnswer == true) return true;

        auto [at, fresh] = byFieldMDPOfSignature.try_emplace(*signatureNumber, false);
        if (fresh) {
            const auto signature = readableDictionary(reader, *signatureNumber);
            const auto params = signature ? transformParams({*signatureNumber, PDFText(*signature)},
                                                            "FieldMDP", reader)
                                          : std::nullopt;
            at->second = params && locks(*params);
        }
        if (at->second) return true;
    }
    return false;
}

PDFStructure::FieldInventory
PDFStructure::fieldInventory(const std::optional<ExistingAcroForm>& form, const PDFReader& reader)
{
    FieldInventory inventory;
    if (!form) return inventory;
    auto fields = topLevelFields(*form);
    if (fields.size() > fieldObjectLimit) fields.resize(fieldObjectLimit);
    // Read from the last entry back: the last field of a name is the one that stands, and an
    // entry listed again changes nothing, so it is read once.
    std::unordered_set<std::int64_t> read;
    for (auto entry = fields.rbegin(); entry != fields.rend(); ++entry) {
        const auto n = *entry;
        if (!read.insert(n).second) continue;
        const auto dict = readableDictionary(reader, n);
        if (!dict) continue;
        auto stored = PDFCrypt::stringValue("/T", bytesOf(*dict), false);
        if (!stored) continue;
        auto name = decodeTextString(plainString(std::move(*stored), n, reader));
        inventory.names.insert(name);
        const bool isUnsignedSignature = PDFReader::nameValue("/FT", *dict) == "Sig" &&
                                         !PDFReader::objectRef("/V", *dict) &&
                                         !PDFByteUtilities::indexAfterName("/V", *dict);
        if (isUnsignedSignature)
            inventory.unsignedWidgets.try_emplace(std::move(name), NumberedText{n, PDFText(*dict)});
    }
    return inventory;
}

} // namespace ZodivevErov
