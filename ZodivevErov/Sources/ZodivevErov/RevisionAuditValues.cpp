#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <atomic>

#include "Platform/Crypto.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using ByteText::bytesOf;
using ByteText::textOf;

// The first position at or after `position` that is neither white space nor inside a comment.
std::size_t skippingWhitespaceAndComments(ByteView text, std::size_t position)
{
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
    return after == text.size() || !PDFValueParser::isRegular(text[after]);
}

// The first filter is /Crypt and its parameters name the Identity filter (the default).
bool usesIdentityCryptFilter(const PDFValue::Dict& dict)
{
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

// Whether the file stores this stream's payload unencrypted.
bool payloadIsClear(const PDFCrypt& crypt, const PDFValue::Dict& dict)
{
    return crypt.streamsAreClear || isName(dict, "Type", "XRef") ||
           (crypt.metadataIsClear && isName(dict, "Type", "Metadata")) ||
           usesIdentityCryptFilter(dict);
}

bool isSignatureDictionary(const PDFValue::Dict& dict)
{
    return isName(dict, "Type", "Sig") || isName(dict, "Type", "DocTimeStamp");
}

// The decrypted value with the /Contents of every signature and document time-stamp dictionary
// taken back from the stored value: those are written in clear. Both values come from the same
// text, so their shapes agree.
PDFValue keepingClearContents(const PDFValue& stored, const PDFValue& decrypted)
{
    if (const auto* storedDict = stored.dictValue()) {
        const auto* decryptedDict = decrypted.dictValue();
        if (!decryptedDict) return decrypted;
        const bool signature = isSignatureDictionary(*storedDict);
        PDFValue::Dict entries;
        for (const auto& [key, value] : *decryptedDict) {
            const auto storedEntry = storedDict->find(key);
            if (storedEntry == storedDict->end()) {
                entries.emplace(key, value);
            } else if (signature && key == "Contents") {
                entries.emplace(key, storedEntry->second);
            } else {
                entries.emplace(key, keepingClearContents(storedEntry->second, value));
            }
        }
        return PDFValue::dict(std::move(entries));
    }
    if (const auto* storedElements = stored.arrayValue()) {
        const auto* decryptedElements = decrypted.arrayValue();
        if (!decryptedElements || decryptedElements->size() != storedElements->size()) {
            return decrypted;
        }
        PDFValue::Array elements;
        elements.reserve(storedElements->size());
        for (std::size_t i = 0; i < storedElements->size(); ++i) {
            elements.push_back(keepingClearContents((*storedElements)[i], (*decryptedElements)[i]));
        }
        return PDFValue::array(std::move(elements));
    }
    return decrypted;
}

} // namespace

namespace {

std::atomic<unsigned> switchedOff{0};

} // namespace

void switchOffForTesting(unsigned rules)
{
    switchedOff.store(rules, std::memory_order_relaxed);
}

bool ruleOn(Rule rule)
{
    return (switchedOff.load(std::memory_order_relaxed) & static_cast<unsigned>(rule)) == 0;
}

Budget Budget::forFile(std::uint64_t fileSize)
{
    constexpr std::uint64_t base = 16ULL * 1024 * 1024;
    return Budget(fileSize * 8 + base);
}

void Budget::charge(std::uint64_t bytes)
{
    if (bytes > remaining_) {
        remaining_ = 0;
        throw BudgetExhausted{};
    }
    remaining_ -= bytes;
}

const PDFValue::Dict* dictionaryOf(const PDFValue& value)
{
    return value.dictValue();
}

PDFValue entry(const PDFValue::Dict& dict, std::string_view key)
{
    const auto found = dict.find(std::string(key));
    return found == dict.end() ? PDFValue() : found->second;
}

bool isName(const PDFValue::Dict& dict, std::string_view key, std::string_view name)
{
    const auto value = entry(dict, key);
    return value.nameValue() && *value.nameValue() == name;
}

std::optional<std::int64_t> refNumber(const PDFValue::Dict& dict, std::string_view key)
{
    if (const auto ref = entry(dict, key).refValue()) return ref->objectNumber;
    return std::nullopt;
}

PDFValue ObjectValues::value(std::int64_t objNum)
{
    if (const auto found = values_.find(objNum); found != values_.end()) return found->second;
    // A failure is remembered too, so that an unreadable object many others name (a shared
    // /Parent) is not read again; it ends the audit or is skipped the same way each time.
    if (unreadable_.contains(objNum)) throw AuditError{};
    try {
        auto value = read(objNum);
        return values_.emplace(objNum, std::move(value)).first->second;
    } catch (const AuditError&) {
        unreadable_.insert(objNum);
        throw;
    } catch (const SigningError&) {
        unreadable_.insert(objNum);
        throw;
    }
}

PDFValue ObjectValues::read(std::int64_t objNum)
{
    // The text runs to the object's "endobj", however far that is; the parser stops after the
    // first value, and only what it read is charged.
    const ByteView text = bytesOf(reader_.objectBodyView(objNum));
    PDFValueParser parser(text);
    const auto stored = parser.parseValue(0);
    budget_.charge(std::min(parser.position, text.size()));
    if (!stored) throw AuditError{};
    const auto dictText = textOf(text.first(parser.position));

    // Object-stream members came out of a stream decrypted whole: they are plain already.
    const auto& location = reader_.locations.at(objNum);
    if (location.kind != PDFReader::Location::Kind::offset) return *stored;
    const auto& crypt = reader_.crypt;
    const auto generation = crypt ? reader_.generation(objNum) : std::optional<std::int64_t>(0);
    if (!generation) throw AuditError{};

    PDFValue value = *stored;
    const auto* storedDict = dictionaryOf(*stored);
    const bool isXRef = storedDict && isName(*storedDict, "Type", "XRef");
    if (crypt && !crypt->stringsAreClear && !isXRef &&
        PDFReader::objectRef("/Encrypt", reader_.trailerDict) != objNum) {
        const auto plainText = crypt->decryptingStrings(dictText, objNum, *generation);
        budget_.charge(plainText.size());
        PDFValueParser plainParser(bytesOf(plainText));
        const auto plain = plainParser.parseValue(0);
        if (!plain) throw AuditError{};
        value = keepingClearContents(*stored, *plain);
    }

    const auto* dict = dictionaryOf(value);
    if (!dict) return value;
    const auto keyword = skippingWhitespaceAndComments(text, parser.position);
    budget_.charge(keyword - parser.position);
    if (!isStreamKeyword(text, keyword)) return value;

    // The payload is hashed in place; a relocated image is never copied, unless it must be
    // decrypted first.
    const ByteView payload =
        PDFReader::streamData(objNum, location.offset, dictText, reader_.bytes);
    budget_.charge(payload.size());
    std::optional<Bytes> digest;
    if (crypt && !payloadIsClear(*crypt, *dict)) {
        budget_.charge(payload.size());
        digest = Platform::digest(Platform::DigestAlgorithm::sha256,
                                  crypt->decrypt(payload, objNum, *generation));
    } else {
        digest = Platform::digest(Platform::DigestAlgorithm::sha256, payload);
    }
    // A digest that fails leaves the payload unknown, which the audit cannot judge.
    if (!digest) throw AuditError{};
    auto entries = *dict;
    entries.insert_or_assign(" stream", PDFValue::string(std::move(*digest)));
    return PDFValue::dict(std::move(entries));
}

} // namespace ZodivevErov::RevisionAudit::detail
