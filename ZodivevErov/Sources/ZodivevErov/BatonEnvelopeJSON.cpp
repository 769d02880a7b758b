/*
 * Turns envelopes, slots and rectangles into JSON text and reads them back. Writing nests the
 * encode overloads and hands each one a path prefix, so that an EncodingError can name the value
 * that stopped it. Reading first parses the text under a size cap and then decodes from the root
 * object down. A required member that is missing, or a known one of the wrong type, makes the
 * whole result absent, so callers never get a half-filled value. The two directions share only the
 * key names, which must stay equal on both sides.
 */
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/BatonEnvelopeDetail.hpp"
#include "ZodivevErov/CappedJSON.hpp"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace ZodivevErov {
namespace detail {

// JSON form: one object per value, keys the field names, absent values left out. Output keeps
// the fields in declaration order; key order carries no meaning when reading.
struct BatonJSON {
    using Out = nlohmann::ordered_json;
    using In = nlohmann::json;

    // --- Writing ---

    static double finite(double value, const std::string& path)
    {
        // The JSON library writes NaN and infinity as null, which member() reads as missing, so
        // the text could not be decoded again. Throwing here stops that before any text exists.
        if (!std::isfinite(value)) {
            throw BatonEnvelope::EncodingError(path + " is not a finite number");
        }
        return value;
    }

    // The JSON writer would throw its own error on these bytes; ours names the value.
    static const std::string& utf8(const std::string& value, const std::string& path)
    {
        const ByteView bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        if (!ASN1::isValidUTF8(bytes)) {
            throw BatonEnvelope::EncodingError(path + " is not valid UTF-8");
        }
        // Hands back the caller's own string, so the check can wrap a value inside an assignment
        // without copying it.
        return value;
    }

    // An absent value writes no key at all, not a null. The path is prefix plus key: "slots[2]."
    // and "signerEmail" give "slots[2].signerEmail".
    static void putOptional(Out& object, const char* key, const std::optional<std::string>& value,
                            const std::string& prefix)
    {
        if (value) object[key] = utf8(*value, prefix + key);
    }

    // The prefix carries its own trailing period, or is empty when the rectangle is the root. For
    // the first slot it is "slots[0].rect.", so a bad width is reported as "slots[0].rect.width".
    static Out encode(const BatonRect& rect, const std::string& prefix)
    {
        Out object = Out::object();
        object["x"] = finite(rect.x, prefix + "x");
        object["y"] = finite(rect.y, prefix + "y");
        object["width"] = finite(rect.width, prefix + "width");
        object["height"] = finite(rect.height, prefix + "height");
        return object;
    }

    static Out encode(const BatonSlot& slot, const std::string& prefix)
    {
        Out object = Out::object();
        // This is the slot's stored index. The number in an error path is the slot's position in
        // the array, and nothing here requires the two to agree.
        object["index"] = slot.index_;
        object["fieldName"] = utf8(slot.fieldName_, prefix + "fieldName");
        object["signerName"] = utf8(slot.signerName_, prefix + "signerName");
        putOptional(object, "signerContact", slot.signerContact_, prefix);
        putOptional(object, "signerEmail", slot.signerEmail_, prefix);
        putOptional(object, "signerPhone", slot.signerPhone_, prefix);
        object["pageIndex"] = slot.pageIndex_;
        object["rect"] = encode(slot.rect_, prefix + "rect.");
        putOptional(object, "preferredLevel", slot.preferredLevel_, prefix);
        return object;
    }

    // The ordered JSON type keeps insertion order, so the order of these statements is the order
    // of the keys in the output.
    static Out encode(const BatonEnvelope& envelope)
    {
        Out object = Out::object();
        object["version"] = envelope.version_;
        object["chainId"] = utf8(envelope.chainId_, "chainId");
        object["originatorName"] = utf8(envelope.originatorName_, "originatorName");
        putOptional(object, "originatorContact", envelope.originatorContact_, "");
        putOptional(object, "originatorEmail", envelope.originatorEmail_, "");
        putOptional(object, "originatorPhone", envelope.originatorPhone_, "");
        object["lockOnFinal"] = envelope.lockOnFinal_;
        Out slots = Out::array();
        for (std::size_t i = 0; i < envelope.slots_.size(); ++i) {
            slots.push_back(encode(envelope.slots_[i], "slots[" + std::to_string(i) + "]."));
        }
        object["slots"] = std::move(slots);
        return object;
    }

    // The texts encode would write, checked in its order and named by its paths.
    static void checkTexts(const BatonEnvelope& envelope)
    {
        // Counterpart of putOptional that builds no JSON. A text member added to encode needs a
        // line in this function too, or it passes here and throws only in toJSON. Numbers are not
        // looked at: a rectangle that is not finite still fails later, in encode.
        const auto optional = [](const std::optional<std::string>& value, const std::string& path) {
            if (value) utf8(*value, path);
        };
        utf8(envelope.chainId_, "chainId");
        utf8(envelope.originatorName_, "originatorName");
        optional(envelope.originatorContact_, "originatorContact");
        optional(envelope.originatorEmail_, "originatorEmail");
        optional(envelope.originatorPhone_, "originatorPhone");
        for (std::size_t i = 0; i < envelope.slots_.size(); ++i) {
            const auto& slot = envelope.slots_[i];
            const std::string prefix = "slots[" + std::to_string(i) + "].";
            utf8(slot.fieldName_, prefix + "fieldName");
            utf8(slot.signerName_, prefix + "signerName");
            optional(slot.signerContact_, prefix + "signerContact");
            optional(slot.signerEmail_, prefix + "signerEmail");
            optional(slot.signerPhone_, prefix + "signerPhone");
            optional(slot.preferredLevel_, prefix + "preferredLevel");
        }
    }

    // --- Reading: every step answers absent for a value it cannot take ---

    static const In* member(const In& object, const char* key)
    {
        // Null counts as missing, so it is fine for an optional member and rejects the object for
        // a required one. The pointer leads into the parsed tree and is valid only as long as that
        // tree.
        const auto found = object.find(key);
        return found == object.end() || found->is_null() ? nullptr : &*found;
    }

    // Any integral number within 64 bits: other writers may spell 1 as 1.0 or 1e0.
    static std::optional<std::int64_t> integer(const In* value)
    {
        if (value == nullptr) return std::nullopt;
        // The library also answers true to is_number_integer for unsigned numbers, and its parser
        // stores non-negative integers as unsigned. The second test therefore leaves only signed
        // storage, such as -1, to this branch.
        if (value->is_number_integer() && !value->is_number_unsigned()) {
            return value->get<std::int64_t>();
        }
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            // 9223372036854775807 still fits; one more would turn negative in the cast, so it is
            // refused.
            if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        if (!value->is_number_float()) return std::nullopt;
        // 1e0 arrives as the double 1.0, equals its truncation and gives 1, while 1.5 does not and
        // is absent. The range test must come before the cast, because converting a double outside
        // int64 is undefined behaviour. It is written negated so that NaN would fail it too.
        const double number = value->get<double>();
        // -2^63 and 2^63 are exact doubles; the range is half open as int64's is.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0) ||
            std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }

    static std::optional<double> number(const In* value)
    {
        if (value == nullptr || !value->is_number()) return std::nullopt;
        return value->get<double>();
    }

    static std::optional<std::string> string(const In* value)
    {
        // The type is tested first because get throws on a mismatch, and these readers report
        // failure by an absent result.
        if (value == nullptr || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }

    static std::optional<bool> boolean(const In* value)
    {
        if (value == nullptr || !value->is_boolean()) return std::nullopt;
        return value->get<bool>();
    }

    // Missing or null is absent; any other value must be a string.
    static bool optionalString(const In& object, const char* key, std::optional<std::string>& out)
    {
        const In* value = member(object, key);
        if (value == nullptr) return true;
        // For a number or an object this leaves out empty and returns false, which tells the
        // caller to reject the whole value and not to treat the member as missing.
        out = string(value);
        return out.has_value();
    }

    static std::optional<BatonRect> decodeRect(const In* value)
    {
        if (value == nullptr || !value->is_object()) return std::nullopt;
        const auto x = number(member(*value, "x"));
        const auto y = number(member(*value, "y"));
        const auto width = number(member(*value, "width"));
        const auto height = number(member(*value, "height"));
        if (!x || !y || !width || !height) return std::nullopt;
        return BatonRect(*x, *y, *width, *height);
    }

    static std::optional<BatonSlot> decodeSlot(const In& value)
    {
        if (!value.is_object()) return std::nullopt;
        const auto index = integer(member(value, "index"));
        auto fieldName = string(member(value, "fieldName"));
        auto signerName = string(member(value, "signerName"));
        const auto pageIndex = integer(member(value, "pageIndex"));
        const auto rect = decodeRect(member(value, "rect"));
        // These test presence, not value: index 0, page 0 and an empty name all pass. The
        // dereferences and moves below rely on this check.
        if (!index || !fieldName || !signerName || !pageIndex || !rect) return std::nullopt;
        // The optional texts are decoded straight into the slot; if one has the wrong type, the
        // partly filled slot is dropped.
        BatonSlot slot;
        if (!optionalString(value, "signerContact", slot.signerContact_) ||
            !optionalString(value, "signerEmail", slot.signerEmail_) ||
            !optionalString(value, "signerPhone", slot.signerPhone_) ||
            !optionalString(value, "preferredLevel", slot.preferredLevel_)) {
            return std::nullopt;
        }
        slot.index_ = *index;
        slot.fieldName_ = std::move(*fieldName);
        slot.signerName_ = std::move(*signerName);
        slot.pageIndex_ = *pageIndex;
        slot.rect_ = *rect;
        return slot;
    }

    static std::optional<BatonEnvelope> decodeEnvelope(const In& value)
    {
        if (!value.is_object()) return std::nullopt;
        const auto version = integer(member(value, "version"));
        auto chainId = string(member(value, "chainId"));
        auto originatorName = string(member(value, "originatorName"));
        const auto lockOnFinal = boolean(member(value, "lockOnFinal"));
        const In* slots = member(value, "slots");
        // A lockOnFinal of false is present and passes; only a missing or non-boolean one is
        // refused. The null test on slots must stand before is_array.
        if (!version || !chainId || !originatorName || !lockOnFinal || slots == nullptr ||
            !slots->is_array()) {
            return std::nullopt;
        }
        BatonEnvelope envelope;
        if (!optionalString(value, "originatorContact", envelope.originatorContact_) ||
            !optionalString(value, "originatorEmail", envelope.originatorEmail_) ||
            !optionalString(value, "originatorPhone", envelope.originatorPhone_)) {
            return std::nullopt;
        }
        envelope.slots_.reserve(slots->size());
        for (const In& item : *slots) {
            // One bad slot rejects the whole envelope, since skipping it would shift the positions
            // of those after it. An empty array is accepted and gives no slots.
            auto slot = decodeSlot(item);
            if (!slot) return std::nullopt;
            envelope.slots_.push_back(std::move(*slot));
        }
        envelope.version_ = *version;
        envelope.chainId_ = std::move(*chainId);
        envelope.originatorName_ = std::move(*originatorName);
        envelope.lockOnFinal_ = *lockOnFinal;
        return envelope;
    }

    // Objects only: the size cap bounds the text, the parser's depth cap the nesting.
    static std::optional<In> parse(std::string_view text)
    {
        // The same cap applies whether the text holds an envelope, a slot or a lone rectangle.
        // Valid JSON with an array or a number at its root is refused as well.
        auto root = parseCappedJSON(text, BatonEnvelope::maxManifestBytes);
        if (!root || !root->is_object()) return std::nullopt;
        return root;
    }
};

// Lets code outside BatonJSON find a text that cannot be encoded, by the EncodingError it throws,
// without building the JSON.
void requireUTF8Texts(const BatonEnvelope& envelope)
{
    BatonJSON::checkTexts(envelope);
}

} // namespace detail

using detail::BatonJSON;

std::string BatonRect::toJSON() const
{
    // The empty prefix makes error paths plain member names such as "x". dump without arguments
    // writes compact text on one line.
    return BatonJSON::encode(*this, "").dump();
}

std::optional<BatonRect> BatonRect::fromJSON(std::string_view json)
{
    const auto root = BatonJSON::parse(json);
    // decodeRect takes a pointer because a slot's rect may be missing. The result holds copies, so
    // it outlives the tree that root owns.
    return root ? BatonJSON::decodeRect(&*root) : std::nullopt;
}

std::string BatonSlot::toJSON() const
{
    return BatonJSON::encode(*this, "").dump();
}

std::optional<BatonSlot> BatonSlot::fromJSON(std::string_view json)
{
    const auto root = BatonJSON::parse(json);
    return root ? BatonJSON::decodeSlot(*root) : std::nullopt;
}

// Throws EncodingError at the first text that is not UTF-8 or rectangle number that is not finite,
// in key order, and then returns no text.
std::string BatonEnvelope::toJSON() const
{
    return BatonJSON::encode(*this).dump();
}

// decodeManifest calls this with decoded Base64 and applies the same cap to the encoded form. Four
// Base64 characters carry three bytes, so JSON arriving that way fills at most three quarters of
// the cap checked here.
std::optional<BatonEnvelope> BatonEnvelope::fromJSON(std::string_view json)
{
    const auto root = BatonJSON::parse(json);
    return root ? BatonJSON::decodeEnvelope(*root) : std::nullopt;
}

} // namespace ZodivevErov
