#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// One PDF object as a tree, for the callers that need an object's structure rather than one key.
// A value is immutable once made; copies share the storage of arrays and dictionaries.
class PDFValue {
public:
    // The cases in their order; `boolean` is the case bool (a keyword in C++).
    enum class Kind { boolean, number, name, string, array, dict, ref, null };

    struct Ref {
        std::int64_t objectNumber = 0;
        std::int64_t generation = 0;
        friend bool operator==(const Ref&, const Ref&) = default;
    };
    using Array = std::vector<PDFValue>;
    // Keys are names without the slash; an entry whose value is null is never stored.
    using Dict = std::map<std::string, PDFValue>;

    // null
    PDFValue();
    static PDFValue boolean(bool value);
    // Every PDF number, integer or real.
    static PDFValue number(double value);
    // Without its slash, #xx decoded, one char per byte.
    static PDFValue name(std::string value);
    // Escapes decoded, bytes as stored (still encrypted in an encrypted file).
    static PDFValue string(Bytes value);
    static PDFValue array(Array elements);
    static PDFValue dict(Dict entries);
    static PDFValue ref(std::int64_t objectNumber, std::int64_t generation);
    static PDFValue null() { return {}; }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }

    // Each accessor gives the payload when the value is of that case, else absent (or null).
    // Pointers live as long as the value they came from.
    [[nodiscard]] std::optional<bool> boolValue() const;
    [[nodiscard]] std::optional<double> numberValue() const;
    [[nodiscard]] const std::string* nameValue() const;
    [[nodiscard]] const Bytes* stringValue() const;
    [[nodiscard]] const Array* arrayValue() const;
    [[nodiscard]] const Dict* dictValue() const;
    [[nodiscard]] std::optional<Ref> refValue() const;
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }

    // Structural equality: same case, equal payloads; numbers by floating-point equality (0 equals
    // -0, NaN equals nothing), dictionaries as sets of pairs, references by both numbers.
    friend bool operator==(const PDFValue& a, const PDFValue& b);

    // The tolerant comparison of two revisions of an object: numbers within 0.01, references by
    // object number only, strings ignored on request, an absent dictionary entry the same as null.
    [[nodiscard]] static bool same(const PDFValue& a, const PDFValue& b, bool ignoringStrings);

private:
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };
    // The alternatives in Kind's order.
    using Storage = std::variant<bool, double, std::string, Bytes, std::shared_ptr<const Array>,
                                 std::shared_ptr<const Dict>, Ref, Null>;
    template <std::size_t index, class... Arguments>
    explicit PDFValue(std::in_place_index_t<index> at, Arguments&&... arguments)
        : storage_(at, std::forward<Arguments>(arguments)...)
    {
    }
    Storage storage_;
};

// Reads one PDF value from bytes (an object's text, converted one byte per char). It never
// decrypts and does not understand "obj", "endobj" or "stream"; what follows the value is left
// for `remainder`.
class PDFValueParser {
public:
    // A parser that owns its text; copies share it.
    explicit PDFValueParser(Bytes text) : owned_(std::make_shared<const Bytes>(std::move(text)))
    {
        bytes = *owned_;
    }
    // A parser over text the caller keeps alive as long as the parser (an object's text in a
    // file of many megabytes is read in place, never copied).
    explicit PDFValueParser(ByteView text) : bytes(text) {}

    // The text being read; never changed.
    ByteView bytes;
    // Index of the next byte to read.
    std::size_t position = 0;

    // Skips white space and comments, reads one value and leaves `position` on the first byte
    // after it. Callers pass depth 0; values nest at most 64 levels. Absent when no well-formed
    // value starts here, the data ends inside it or it nests too deep; `position` is then of no
    // further use.
    [[nodiscard]] std::optional<PDFValue> parseValue(int depth);

    // The bytes from `position` to the end without leading and trailing white space (comments
    // are kept); empty when nothing is left. Does not move `position`.
    [[nodiscard]] Bytes remainder() const;

    // False exactly for the six white-space bytes and the ten delimiters.
    [[nodiscard]] static bool isRegular(std::uint8_t byte);

private:
    struct Number {
        double value;
        bool isInteger;
        std::optional<std::int64_t> integer; // the value, when integral and within 64 bits
    };

    [[nodiscard]] bool atEnd() const { return position >= bytes.size(); }
    [[nodiscard]] std::uint8_t current() const { return bytes[position]; }

    void skipWhitespace();
    [[nodiscard]] std::optional<PDFValue> parseArray(int depth);
    [[nodiscard]] std::optional<PDFValue> parseDict(int depth);
    [[nodiscard]] std::optional<PDFValue> parseHexString();
    [[nodiscard]] std::optional<PDFValue> parseLiteralString();
    [[nodiscard]] std::optional<std::string> parseName();
    [[nodiscard]] std::string readRegular();
    [[nodiscard]] std::optional<PDFValue> parseNumberOrRef();
    [[nodiscard]] std::optional<Number> readNumber();

    std::shared_ptr<const Bytes> owned_;
};

} // namespace ZodivevErov
