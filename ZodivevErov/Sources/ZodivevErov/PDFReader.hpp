#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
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
    // "N G R" at `position`, full white space allowed before each part (12 0R is a reference,
    // 120 R is not): the object number, with the position moved past the "R". The generation is
    // read but not used, and nothing is required after the "R". Absent with the position
    // unchanged otherwise.
    [[nodiscard]] static std::optional<std::int64_t> referenceAt(PDFTextView text,
                                                                 std::int64_t& position);
    // The text without leading and trailing full white space.
    [[nodiscard]] static PDFText trimmingPDFWhitespace(PDFTextView text);
    // The same as a view of the text.
    [[nodiscard]] static PDFTextView trimmedView(PDFTextView text);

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
    // The same span as a view into the data.
    [[nodiscard]] static PDFTextView dictionaryBodyView(ByteView data, std::int64_t startingAfter);
    // Offset just after the ">>" that closes the dictionary whose "<<" stands at exactly `open`,
    // balanced as the cutters balance; absent when no "<<" stands there or the data ends first.
    [[nodiscard]] static std::optional<std::int64_t> dictionaryEnd(ByteView data,
                                                                   std::int64_t open);

    // Offset just after the "]" that closes the array whose "[" stands at exactly `open`,
    // nested arrays counted and strings and comments passed over as the dictionary cutters pass
    // them; absent when no "[" stands there or the data ends first.
    [[nodiscard]] static std::optional<std::int64_t> arrayEnd(ByteView data, std::int64_t open);

    // Whether "n g obj" for object n stands at `at` (after full white space before n; white
    // space without form feed between the parts).
    [[nodiscard]] static bool headerStandsAt(ByteView data, std::int64_t at, std::int64_t objNum);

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
    static constexpr std::size_t maxInflatedSize = std::size_t{64} * 1024 * 1024;

    // The raw payload (still encoded, still encrypted) of the stream object whose header starts
    // at `offset`: after the first "stream" keyword followed by an end of line, /Length bytes
    // when a direct /Length fits the file, else up to "endstream" without the end of line before
    // it. The view lives as long as `file`.
    [[nodiscard]] static ByteView streamData(std::int64_t objNum, std::int64_t offset,
                                             PDFTextView dict, ByteView file);

    // Decodes the payload as the dictionary's /Filter says: unchanged without "/Filter",
    // inflated (and its predictor undone) with "/FlateDecode", refused otherwise.
    [[nodiscard]] static Bytes decodeStream(ByteView payload, PDFTextView dict);
    // The same within an allowance: absent, as soon as it is known, when the decoded bytes would
    // exceed `allowance`.
    [[nodiscard]] static std::optional<Bytes> decodeStreamWithin(ByteView payload, PDFTextView dict,
                                                                 std::size_t allowance);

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
    //
    // A reader is built only by parse and is not changed afterwards, except for the cache of
    // decoded object streams that all its copies share (guarded by a mutex). The file is held
    // once: `bytes` views it, and the view lives as long as any copy of the reader. Object text
    // is handed out in the Latin-1 model; nothing is parsed into an object tree.

    // Where an object lives: its header ("n g obj") at a byte offset of `bytes`, or member
    // `index` (zero-based, in header order) of the object stream numbered `stream`. Fields of
    // the other case are 0, so equality is by case and payload.
    struct Location {
        enum class Kind { offset, inStream };
        Kind kind = Kind::offset;
        std::int64_t offset = 0;
        std::int64_t stream = 0;
        std::int64_t index = 0;

        [[nodiscard]] static Location atOffset(std::int64_t offset);
        [[nodiscard]] static Location inObjectStream(std::int64_t stream, std::int64_t index);
        friend bool operator==(const Location&, const Location&) = default;
    };

    // One object stream, decoded once: its payload (decrypted when the file is encrypted) and
    // its members in header order, each the object number its header pair names and where its
    // text, trimmed of white space, lies in the payload.
    struct ObjStm {
        struct Member {
            std::int64_t number = 0;
            std::size_t begin = 0;
            std::size_t length = 0;
        };
        Bytes decoded;
        std::vector<Member> members;
        // Member indices ordered by object number, header order among equal numbers; empty
        // when the header already lists the numbers in ascending order, as writers do.
        std::vector<std::size_t> byNumber;

        // Memory a member costs, charged to the family's budget before the table is built.
        static constexpr std::int64_t memberCost = sizeof(Member) + sizeof(std::size_t);

        // The text of member `index` (which must be below the member count), in the Latin-1
        // model; a view of `decoded`.
        [[nodiscard]] PDFTextView text(std::size_t index) const;
        // The member that is object `number`: `index` when its header pair names the number,
        // else the first member whose pair does; absent when none does.
        [[nodiscard]] std::optional<std::size_t> memberFor(std::int64_t number,
                                                           std::size_t index) const;
    };

    // Memory one reader family may hold for what the file declares: decoded stream bytes,
    // object-stream member tables and listed cross-reference entries. Beyond it every decode
    // fails, and so does the parse of a file that lists more entries than it allows.
    static constexpr std::int64_t decodedStreamBudget = 512LL * 1024 * 1024;

    // The file (or the prefix of it that was parsed).
    ByteView bytes;
    // Every known object, merged over the whole chain (newest section wins), after repair.
    std::map<std::int64_t, Location> locations;
    // The newest trailer decoded as UTF-8 with U+FFFD for invalid sequences (not the Latin-1
    // model): strings of arbitrary bytes such as /ID must be read from trailerDictBytes.
    std::string trailerDict;
    // The newest trailer dictionary's raw bytes, "<<" to its ">>".
    Bytes trailerDictBytes;
    // The security handler's state when the file is encrypted (empty user password).
    std::optional<PDFCrypt> crypt;
    // The newest section is a cross-reference stream, not an "xref" table.
    bool usesXRefStream = false;
    // Offset of the newest section's first non-white-space byte.
    std::int64_t sectionOffset = 0;
    // The bytes before "%PDF-" when the file's own offsets leave them out (its objects and
    // sections stand that far beyond the values it states); 0 when its offsets count from the
    // file's first byte. An update states its offsets in the same frame.
    std::int64_t headerShift = 0;
    // Some fall-back was needed to read the file.
    bool recovered = false;
    // Every object whose offset the repair changed, with its new offset.
    std::map<std::int64_t, std::int64_t> repairedOffsets;

    // Reads the file's cross-reference chain. The reader shares ownership of the file. Throws
    // SigningError::pdf, or SigningError::pdfPasswordRequired for a file that the empty user
    // password does not open.
    [[nodiscard]] static PDFReader parse(std::shared_ptr<const Bytes> file);
    // The same for the first `length` bytes of the file, read as a file of its own without a
    // copy (a length past the end means the whole file).
    [[nodiscard]] static PDFReader parse(std::shared_ptr<const Bytes> file, std::size_t length);
    // The same for bytes the reader takes over.
    [[nodiscard]] static PDFReader parse(Bytes file);

    // The object's text as stored: between "obj" and "endobj", trimmed (strings still encrypted
    // in an encrypted file), or the object-stream member's plain text. Throws SigningError::pdf.
    [[nodiscard]] PDFText objectBody(std::int64_t objNum) const;
    // The same text without a copy: a view into the file or into the decoded object stream,
    // valid as long as any copy of this reader. The "endobj" that ends an object is looked for
    // only in stretches of the file that no earlier read of this reader family searched, so
    // objects that share one distant "endobj" cost no scan each.
    [[nodiscard]] PDFTextView objectBodyView(std::int64_t objNum) const;
    // The first dictionary of the object's text, as dictionaryBody(objectBodyView(n), 0) cuts
    // it, without a copy and valid as long as objectBodyView's. Throws SigningError::pdf.
    [[nodiscard]] PDFTextView objectDictionaryView(std::int64_t objNum) const;
    // The dictionary text and the raw (undecoded, still encrypted) payload of a stream at a byte
    // offset. Throws SigningError::pdf.
    [[nodiscard]] std::pair<PDFText, Bytes> rawStream(std::int64_t objNum) const;
    // decodeStream for a payload of this file, charged to the budget the reader and its copies
    // share: beyond it, or when the decoded bytes would pass it, "decoded stream data exceeds
    // {n} bytes". Throws SigningError::pdf.
    [[nodiscard]] Bytes decodeCharged(ByteView payload, PDFTextView dict) const;
    [[nodiscard]] bool isInObjectStream(std::int64_t objNum) const;
    // 0 for an object-stream member; the header's generation for an object at an offset;
    // absent when the object is unknown or its header does not name it.
    [[nodiscard]] std::optional<std::int64_t> generation(std::int64_t objNum) const;
    // The numbers of the depth-1 key's array, inline or the whole body of the object its
    // reference names; absent when anything is not a number.
    [[nodiscard]] std::optional<std::vector<double>> numberArray(std::string_view key,
                                                                 PDFTextView dictText) const;

    // "[<hex><hex>]" re-emitting the first two strings of the key's array (the first twice when
    // it holds one); absent when there is no array of strings.
    [[nodiscard]] static std::optional<std::string> rawArrayText(std::string_view key,
                                                                 ByteView data);
    // Every integer after "startxref", the last occurrence in the file first.
    [[nodiscard]] static std::vector<std::int64_t> startxrefValues(ByteView data);
    // The first of startxrefValues, found without a pass over the whole file.
    [[nodiscard]] static std::optional<std::int64_t> lastStartxrefValue(ByteView data);
    // The unsigned integer after the keyword standing at `at`; throws "no integer after '...'".
    [[nodiscard]] static std::int64_t intAfter(std::string_view keyword, std::int64_t at,
                                               ByteView data);
    // The nearest readable cross-reference section before `before` (the end when absent),
    // searched backwards; absent after 64 sections that do not read.
    [[nodiscard]] static std::optional<std::int64_t>
    locateSection(ByteView data, std::optional<std::int64_t> before);
    // Every "n g obj" at the start of a line, object number to offset; the last one wins.
    [[nodiscard]] static std::map<std::int64_t, std::int64_t> scanObjectHeaders(ByteView data);
    // Decodes the object stream whose header is at `offset`, without any cache. Throws
    // SigningError::pdf.
    [[nodiscard]] static ObjStm decodeObjStm(std::int64_t offset, std::int64_t stmNum,
                                             ByteView data, const std::optional<PDFCrypt>& crypt);

private:
    struct ObjStmCache;

    PDFReader() = default;
    [[nodiscard]] static PDFReader parseView(ByteView data, std::shared_ptr<const Bytes> owner);
    [[nodiscard]] static PDFReader readChain(ByteView data, std::shared_ptr<const Bytes> owner);
    [[nodiscard]] std::shared_ptr<const ObjStm> objStm(std::int64_t stmNum) const;
    [[nodiscard]] static std::optional<Bytes> inflateWithin(ByteView zlibData,
                                                            std::size_t allowance);
    [[nodiscard]] static std::optional<Bytes> rawInflateWithin(ByteView deflated,
                                                               std::size_t allowance);
    // The first "endobj" at or after `from`.
    [[nodiscard]] std::optional<std::int64_t> nextEndobj(std::int64_t from) const;
    // The dictionary of an object written "n g obj << … >> endobj", found without looking for
    // the object's end; absent for any other object.
    [[nodiscard]] std::optional<PDFTextView> dictionaryFollowedByEndobj(std::int64_t objNum) const;
    // Just after the "obj" of the header at `offset`, failing as bodyAtOffset does.
    [[nodiscard]] static std::int64_t bodyStart(std::int64_t objNum, std::int64_t offset,
                                                ByteView data);

    std::shared_ptr<const Bytes> file_;
    std::shared_ptr<ObjStmCache> cache;

    friend void verifySealedCrossReferenceChain(ByteView file);

    // ---- end of the parsed file ----
};

// Parses a file a writer made and requires that its last startxref value, moved past white
// space, is where the newest section was read. Throws "sealed output does not read through its
// own startxref", or the parse's failure.
void verifySealedCrossReferenceChain(ByteView file);

} // namespace ZodivevErov
