#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

// The standard security handler for documents that open with the empty user password: the
// file key and cipher, and the decryption and encryption of one object's strings and streams.
// Also the reader of PDF literal and hexadecimal strings that the handler and others share.
//
// A value built by `make` is never changed; copies are independent. Every operation is a pure
// function of its arguments and the value. Failures throw SigningError (pdf, or
// pdfPasswordRequired from `make`).
struct PDFCrypt {
    enum class Algorithm { rc4, aesCBC };

    // 5 to 16 bytes for revisions below 5, 32 bytes from revision 5 on.
    Bytes fileKey;
    Algorithm algorithm = Algorithm::rc4;
    // /R of the encryption dictionary, 0 when absent.
    std::int64_t revision = 0;
    // Streams are stored unencrypted (identity stream filter, or crypt filter method None).
    bool streamsAreClear = false;
    // Strings are stored unencrypted (identity string filter, or crypt filter method None).
    bool stringsAreClear = false;
    // The document's /Type /Metadata streams are stored unencrypted (/EncryptMetadata false, which
    // takes effect from /V 4 on).
    bool metadataIsClear = false;

    friend bool operator==(const PDFCrypt&, const PDFCrypt&) = default;

    // The password pad (ISO 32000-1, 7.6.3.3, Algorithm 2 step a); it stands for the empty
    // user password wherever a padded password is needed.
    static constexpr std::array<std::uint8_t, 32> pad = {
        0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
        0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
        0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

    // The bytes of one object's dictionary, by object number; may throw SigningError.
    using DictionaryResolver = std::function<Bytes(std::int64_t objNum)>;

    // The handler of a document whose newest trailer is `trailerBytes`: absent when the trailer
    // has no /Encrypt; throws pdfPasswordRequired when the empty user password does not open the
    // document, SigningError::pdf for an encryption dictionary it cannot use, and whatever the
    // resolver throws.
    [[nodiscard]] static std::optional<PDFCrypt> make(ByteView trailerBytes,
                                                      const DictionaryResolver& resolveDictBytes);

    // The plain bytes of one encrypted string or stream payload of object objNum, generation
    // gen. Neither clear flag is consulted: the caller decides whether the cipher applies.
    [[nodiscard]] Bytes decrypt(ByteView data, std::int64_t objNum, std::int64_t gen) const;
    // The encrypted form of plain bytes, which `decrypt` takes back. With AES every call draws
    // a fresh initialisation vector, so two encryptions of the same bytes differ.
    [[nodiscard]] Bytes encrypt(ByteView data, std::int64_t objNum, std::int64_t gen) const;
    // The object text with every literal and hexadecimal string replaced by the upper-case
    // hexadecimal string of its encrypted bytes; unchanged when stringsAreClear. Comments are
    // copied as they are.
    [[nodiscard]] PDFText encryptingStrings(PDFTextView text, std::int64_t objNum,
                                            std::int64_t gen) const;
    // The reverse: every string of the object text as stored replaced by the upper-case
    // hexadecimal string of its decrypted bytes; unchanged when stringsAreClear. Throws what
    // `decrypt` throws.
    [[nodiscard]] PDFText decryptingStrings(PDFTextView text, std::int64_t objNum,
                                            std::int64_t gen) const;
    // The object text moved to object `to`: every string decrypted for (from, 0) when `from` is
    // given (absent: its strings are stored plain, as in an object stream), then encrypted for
    // (to, 0). A string that does not decrypt is carried as stored. Unchanged when
    // stringsAreClear.
    [[nodiscard]] PDFText movingStrings(PDFTextView text, std::optional<std::int64_t> from,
                                        std::int64_t to) const;
    // The key of one object: the file key itself from revision 5 on.
    [[nodiscard]] Bytes objectKey(std::int64_t objNum, std::int64_t gen) const;

    // ---- String reading, shared with the cross-reference reader ----

    // The raw (not decrypted) bytes of the string that follows the first whole-name occurrence
    // of the key; with insideArray, of the first element of the array that follows it. Absent
    // when the key is missing or no string stands there.
    [[nodiscard]] static std::optional<Bytes> stringValue(std::string_view key, ByteView bytes,
                                                          bool insideArray);
    // The strings of the array that follows the key, up to its end or its first non-string.
    // Absent when the key is missing or no array follows it.
    [[nodiscard]] static std::optional<std::vector<Bytes>> stringArray(std::string_view key,
                                                                       ByteView bytes);
    // Decodes the literal or hexadecimal string that starts exactly at `position` and moves the
    // position past it. Absent (position unchanged) at the end, at "<<" or at any other byte.
    [[nodiscard]] static std::optional<Bytes> readString(ByteView bytes, std::int64_t& position);
    // Bytes of the hexadecimal digits of the text, other characters skipped; an odd last digit
    // is taken as followed by 0.
    [[nodiscard]] static Bytes hexBytes(std::string_view text);
    // The index just after the first occurrence of the key that is not continued by a further
    // name character, at any depth; absent when there is none.
    [[nodiscard]] static std::optional<std::int64_t> indexAfterKey(std::string_view key,
                                                                   ByteView bytes);
    // RC4 of the data; an empty key or empty data gives the data unchanged. Never fails.
    [[nodiscard]] static Bytes rc4(ByteView key, ByteView data);

    // ---- The steps of `make`, open for tests ----

    // The /CFM method of the named crypt filter, looked up in the 200 characters after the
    // first "/" + name that follows the first "/CF" (plain substring search, so a name that is
    // the prefix of another can match the longer one). "None" for "Identity"; absent when the
    // filter or its method is missing. `dictText` is the encryption dictionary decoded as UTF-8
    // (ill-formed bytes as U+FFFD), and a character is what a reader sees as one: CR LF, a
    // letter with its combining marks, each count once.
    [[nodiscard]] static std::optional<std::string> cryptFilterMethod(std::string_view name,
                                                                      std::string_view dictText);
    // Whether the key opens the document with the empty user password (revisions below 5).
    [[nodiscard]] static bool verifyEmptyUserPassword(ByteView key, ByteView u, ByteView id,
                                                      std::int64_t revision);
    // The 32-byte file key for the empty user password (revisions 5 and above), absent when
    // the password does not verify. Throws for a short /U and a missing or short /UE.
    [[nodiscard]] static std::optional<Bytes> aes256FileKey(std::int64_t revision, ByteView u,
                                                            ByteView encryptBytes);
    // The iterated hash of revision 6 (ISO 32000-2 Algorithm 2.B); 32 bytes.
    [[nodiscard]] static Bytes hash2B(ByteView password, ByteView salt, ByteView userKey);
};

} // namespace ZodivevErov
