#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

// A parsed PDF file, and the static byte- and text-level readers that every PDF component uses.
// Its declarations are grouped by concern; each group's definitions live in their own .cpp file.
class PDFReader {
public:
    // ---- Text model and dictionary scanning (PDFReaderText.cpp) ----
    //
    // Positions and indices are signed 64-bit, as file values are: a negative or too large
    // position is answered as documented, never read. Text look-ups never throw; the cutters and
    // the object readers throw SigningError::pdf.

    // The bytes as PDF text, one char per byte.
    [[nodiscard]] static PDFText text(ByteView data);
    // bytes(ofText:) is bytesOfText here: the field `bytes` keeps the name.
    // PDF text back to its bytes, one byte per char, so text(data) round-trips exactly.
    [[nodiscard]] static Bytes bytesOfText(PDFTextView pdfText);
    // Human (UTF-8) text by code point: U+0000..U+00FF give that one byte, a higher code point
    // its UTF-8 bytes; an ill-formed UTF-8 sequence gives the bytes of U+FFFD.
    [[nodiscard]] static Bytes bytesOfText(std::u8string_view humanText);

    // Start of the first occurrence of the pattern at or after `from` that ends within the data;
    // absent for an empty pattern, a negative start or no occurrence.
    [[nodiscard]] static std::optional<std::int64_t> firstRange(std::string_view pattern,
                                                                ByteView data, std::int64_t from);
    // True when the string stands at exactly `at`; an empty string matches at 0...count.
    [[nodiscard]] static bool matches(std::string_view string, ByteView data, std::int64_t at);
    // First position at or after `position` whose byte is not white space without form feed, or
    // the count; a position outside the data comes back unchanged.
    [[nodiscard]] static std::int64_t skipWhitespace(ByteView data, std::int64_t position);
    // The same with the full white-space set.
    [[nodiscard]] static std::int64_t skippingWhitespace(ByteView data, std::int64_t from);
    // The run of digits at exactly `position`, moving the position past every digit read. Absent
    // with the position unchanged when no digit stands there (or the position is outside the
    // data); absent with the position moved when the value overflows 64 bits.
    [[nodiscard]] static std::optional<std::int64_t> readInt(ByteView data, std::int64_t& position);
    // The text without leading and trailing full white space.
    [[nodiscard]] static PDFText trimmingPDFWhitespace(PDFTextView text);

    // Key look-ups on dictionary text. Keys carry their slash ("/Length"). The "anywhere" ones
    // take the first whole-name occurrence at any depth, strings included; the top-level ones
    // only the first name token at dictionary depth 1 outside arrays and strings, so the text
    // must begin with the dictionary's own "<<".

    // Unsigned digits after the first occurrence; a reference gives its object number.
    [[nodiscard]] static std::optional<std::int64_t> intValue(std::string_view key,
                                                              PDFTextView text);
    // Optional sign and digits after the depth-1 key.
    [[nodiscard]] static std::optional<std::int64_t> topLevelIntValue(std::string_view key,
                                                                      PDFTextView text);
    // The integers of the "[...]" after the first occurrence; anything else inside is skipped
    // byte by byte. Absent when the key is missing or no "[" follows (after blanks).
    [[nodiscard]] static std::optional<std::vector<std::int64_t>> intArray(std::string_view key,
                                                                           PDFTextView text);
    // Object number of the first occurrence whose value is "N G R"; other occurrences are
    // passed over.
    [[nodiscard]] static std::optional<std::int64_t> objectRef(std::string_view key,
                                                               PDFTextView text);
    // Object number when the depth-1 key's value is "N G R" (later occurrences are not tried).
    [[nodiscard]] static std::optional<std::int64_t> topLevelObjectRef(std::string_view key,
                                                                       PDFTextView text);
    // The depth-1 key's name value without its slash (raw, #xx not decoded); absent when the
    // value is not a name or the name is empty.
    [[nodiscard]] static std::optional<PDFText> nameValue(std::string_view key, PDFTextView text);
    // Index just after the depth-1 key.
    [[nodiscard]] static std::optional<std::int64_t> topLevelIndexAfterKey(std::string_view key,
                                                                           PDFTextView text);

    // The dictionary that opens at the first "<<" at or after `startingAfter` (a negative start
    // searches from 0), up to and including its matching ">>". Literal strings, hex strings and
    // comments are passed over while balancing, so "<</V <AB>>>" is cut whole. Throws
    // "no dictionary '<<' found" or "unbalanced dictionary brackets".
    [[nodiscard]] static Bytes dictionaryBodyBytes(ByteView data, std::int64_t startingAfter);
    // The same span as text.
    [[nodiscard]] static PDFText dictionaryBody(ByteView data, std::int64_t startingAfter);

    // Readers of the object whose header ("n g obj") starts at `offset`; each throws
    // SigningError::pdf when the header is out of bounds, names another object or lacks "obj".
    // The text between "obj" and the first "endobj", trimmed of full white space.
    [[nodiscard]] static PDFText bodyAtOffset(std::int64_t objNum, std::int64_t offset,
                                              ByteView data);
    // The balanced dictionary after "obj" ("endobj" is not sought).
    [[nodiscard]] static PDFText dictBodyAtOffset(std::int64_t objNum, std::int64_t offset,
                                                  ByteView data);
    [[nodiscard]] static Bytes dictBodyBytesAtOffset(std::int64_t objNum, std::int64_t offset,
                                                     ByteView data);

    // ---- end of text model and dictionary scanning ----

    // ---- Stream decoding (PDFReaderStreams.cpp) ----
    // Only FlateDecode is decoded, with the PNG predictors 10 to 15 and the TIFF predictor 2.
    // Every failure throws SigningError::pdf; nothing is returned partly decoded. Decryption is
    // the caller's: it decrypts the raw payload with the document's PDFCrypt before decoding.

    // The four parameters of a predictor, as read from /DecodeParms.
    struct DecodeParms {
        std::int64_t predictor = 1;
        std::int64_t colors = 1;
        std::int64_t bitsPerComponent = 8;
        std::int64_t columns = 1;
        friend bool operator==(const DecodeParms&, const DecodeParms&) = default;
    };

    // Raw DEFLATE output beyond this is refused (unless the input alone asks for a larger first
    // buffer, see rawInflate).
    static constexpr std::size_t maxInflatedSize = 64U * 1024U * 1024U;

    // The raw payload (still encoded, still encrypted) of the stream object whose header starts
    // at `offset`: after the first "stream" keyword followed by an end of line, /Length bytes
    // when a direct /Length fits the file, else up to "endstream" without the end of line before
    // it. The view lives as long as `file`.
    [[nodiscard]] static ByteView streamData(std::int64_t objNum, std::int64_t offset,
                                             PDFTextView dict, ByteView file);

    // Decodes the payload as the dictionary's /Filter says: unchanged without "/Filter",
    // inflated (and its predictor undone) with "/FlateDecode", refused otherwise.
    [[nodiscard]] static Bytes decodeStream(ByteView payload, PDFTextView dict);

    // The predictor parameters of /DecodeParms (or /DP): a dictionary, or the first non-null
    // entry of an array. Absent when there is none or the predictor is missing or 1; throws for
    // a value of another form.
    [[nodiscard]] static std::optional<DecodeParms> decodeParms(PDFTextView dict);

    // Decodes a zlib stream: checks the two header bytes, drops them and the Adler-32 checksum
    // (which is not verified) and inflates the rest.
    [[nodiscard]] static Bytes inflate(ByteView zlibData);

    // Decodes raw DEFLATE. The output must stay below the larger of maxInflatedSize and eight
    // times the input length (at least 4096 bytes); input that ends before its final block
    // gives what was decoded, when that is at least one byte.
    [[nodiscard]] static Bytes rawInflate(ByteView deflated);

    // Undoes predictor 2 or 10 to 15 after checking the parameters.
    [[nodiscard]] static Bytes undoPredictor(ByteView data, const DecodeParms& parms);
    // Rows of one filter-type byte and the row's bytes; each row names its own filter.
    [[nodiscard]] static Bytes undoPNGPredictor(ByteView data, const DecodeParms& parms);
    // Horizontal differencing of 8-bit components.
    [[nodiscard]] static Bytes undoTIFFPredictor(ByteView data, const DecodeParms& parms);

    // ---- end of stream decoding ----

    // ---- The parsed file: cross-reference chain, repair, object streams (PDFReader.cpp) ----

    // ---- end of the parsed file ----
};

} // namespace ZodivevErov
