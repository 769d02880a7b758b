#pragma once

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The multi-signer envelope: who is to sign a PDF, in which order and where. Its JSON form,
// Base64-encoded, travels inside the PDF. All types here are plain values.
namespace ZodivevErov {

namespace detail {
struct BatonJSON;
}

// A slot's rectangle on its page in PDF points, origin at the top-left corner of the media box,
// y growing downwards. Stored exactly as given: no normalisation.
struct BatonRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    BatonRect() = default;
    BatonRect(double x, double y, double width, double height);
    // The rectangle's origin and size, copied unchanged (no flip).
    explicit BatonRect(const Rect& rect);

    // The same four numbers as a Rect.
    [[nodiscard]] Rect cgRect() const;

    // Compact JSON; throws BatonEnvelope::EncodingError for a value that is not finite.
    [[nodiscard]] std::string toJSON() const;
    // Absent for text that is not such an object (see BatonEnvelope::fromJSON). Never throws
    // except std::bad_alloc.
    [[nodiscard]] static std::optional<BatonRect> fromJSON(std::string_view json);

    friend bool operator==(const BatonRect&, const BatonRect&) = default;
};

// One signer's place in the envelope; its field name is its identity.
class BatonSlot {
public:
    // Names, index, page, rectangle and level are stored as given. E-mail and phone are trimmed
    // (empty becomes absent); the contact is trimmed and, when absent or empty, becomes the
    // trimmed e-mail, else the trimmed phone.
    BatonSlot(std::int64_t index, std::string fieldName, std::string signerName,
              const std::optional<std::string>& signerContact,
              const std::optional<std::string>& signerEmail,
              const std::optional<std::string>& signerPhone, std::int64_t pageIndex, BatonRect rect,
              std::optional<std::string> preferredLevel);

    [[nodiscard]] std::int64_t index() const noexcept { return index_; }
    [[nodiscard]] const std::string& fieldName() const noexcept { return fieldName_; }
    [[nodiscard]] const std::string& signerName() const noexcept { return signerName_; }
    [[nodiscard]] const std::optional<std::string>& signerContact() const noexcept
    {
        return signerContact_;
    }
    [[nodiscard]] const std::optional<std::string>& signerEmail() const noexcept
    {
        return signerEmail_;
    }
    [[nodiscard]] const std::optional<std::string>& signerPhone() const noexcept
    {
        return signerPhone_;
    }
    [[nodiscard]] std::int64_t pageIndex() const noexcept { return pageIndex_; }
    [[nodiscard]] const BatonRect& rect() const noexcept { return rect_; }
    [[nodiscard]] const std::optional<std::string>& preferredLevel() const noexcept
    {
        return preferredLevel_;
    }
    [[nodiscard]] const std::string& id() const noexcept { return fieldName_; }

    // The trimmed e-mail when not empty, else the trimmed contact when it holds "@".
    [[nodiscard]] std::optional<std::string> resolvedEmail() const;
    // The trimmed phone when not empty, else the trimmed contact when it is not empty and holds
    // no "@".
    [[nodiscard]] std::optional<std::string> resolvedPhone() const;

    // Compact JSON, absent values left out; throws BatonEnvelope::EncodingError for a rectangle
    // value that is not finite or a string that is not UTF-8.
    [[nodiscard]] std::string toJSON() const;
    // The slot exactly as the JSON holds it (no trimming or filling); absent for text that is
    // not such an object. Never throws except std::bad_alloc.
    [[nodiscard]] static std::optional<BatonSlot> fromJSON(std::string_view json);

    friend bool operator==(const BatonSlot&, const BatonSlot&) = default;

private:
    friend struct detail::BatonJSON;
    BatonSlot() = default;

    std::int64_t index_ = 0;
    std::string fieldName_;
    std::string signerName_;
    std::optional<std::string> signerContact_;
    std::optional<std::string> signerEmail_;
    std::optional<std::string> signerPhone_;
    std::int64_t pageIndex_ = 0;
    BatonRect rect_;
    std::optional<std::string> preferredLevel_;
};

class BatonEnvelope {
public:
    static constexpr std::int64_t currentVersion = 1;
    // The largest manifest (the stored Base64 text) read or written, and the largest JSON text
    // that fromJSON accepts.
    static constexpr std::size_t maxManifestBytes = 4 * 1024 * 1024;

    struct Status;
    class TurnMatch;

    // Thrown by toJSON: what names the value ("slots[1].rect.width is not a finite number").
    class EncodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Version 1; chain and lock flag as given; the originator name trimmed; the originator's
    // contacts filled as a slot's are; slots sorted by index, stably.
    BatonEnvelope(std::string chainId, std::string_view originatorName,
                  const std::optional<std::string>& originatorContact,
                  const std::optional<std::string>& originatorEmail,
                  const std::optional<std::string>& originatorPhone, bool lockOnFinal,
                  std::vector<BatonSlot> slots);

    [[nodiscard]] std::int64_t version() const noexcept { return version_; }
    [[nodiscard]] const std::string& chainId() const noexcept { return chainId_; }
    [[nodiscard]] const std::string& originatorName() const noexcept { return originatorName_; }
    [[nodiscard]] const std::optional<std::string>& originatorContact() const noexcept
    {
        return originatorContact_;
    }
    [[nodiscard]] const std::optional<std::string>& originatorEmail() const noexcept
    {
        return originatorEmail_;
    }
    [[nodiscard]] const std::optional<std::string>& originatorPhone() const noexcept
    {
        return originatorPhone_;
    }
    [[nodiscard]] bool lockOnFinal() const noexcept { return lockOnFinal_; }
    [[nodiscard]] const std::vector<BatonSlot>& slots() const noexcept { return slots_; }

    // As BatonSlot::resolvedEmail, over the originator's e-mail and contact.
    [[nodiscard]] std::optional<std::string> resolvedOriginatorEmail() const;

    // Compact JSON, absent values left out; throws EncodingError for a rectangle value that is
    // not finite or a string that is not UTF-8.
    [[nodiscard]] std::string toJSON() const;
    // The envelope exactly as the JSON holds it: slots in JSON order, nothing trimmed or filled,
    // the version as read. Absent for text longer than maxManifestBytes, JSON that is malformed,
    // nested deeper than 32 levels or not an object, a required key missing or null, or a value
    // of the wrong type. Integers may be written as integral floats (1.0, 1e2). Unknown keys are
    // ignored. Never throws except std::bad_alloc.
    [[nodiscard]] static std::optional<BatonEnvelope> fromJSON(std::string_view json);

    // Matching keys. The name: case and diacritics folded, its runs of letters, marks and numbers
    // joined by single blanks; empty when absent.
    [[nodiscard]] static std::string normalizeName(const std::optional<std::string>& name);
    // Trimmed and lower-cased; absent unless it holds "@" and more than 4 characters.
    [[nodiscard]] static std::optional<std::string>
    normalizeEmail(const std::optional<std::string>& email);
    // Its ASCII digits, in international form where the text shows one (a leading "+" or "00",
    // or a 10-digit Swiss national number); absent below 7 digits.
    [[nodiscard]] static std::optional<std::string>
    normalizePhone(const std::optional<std::string>& phone);
    // Two normalised names are equal, or hold the same words in another order when the first has
    // at least two.
    [[nodiscard]] static bool namesMatch(std::string_view a, std::string_view b);

    // Reading an envelope from a PDF. None of these throws; a file or catalog that cannot be read
    // gives no status, or false.

    // The envelope of the PDF checked against the document's signatures (in file order) and its
    // signature fields: which slots hold a real signature, whether the document is locked and
    // whether the envelope or its signatures were tampered with. Without signatures the
    // document's own are inspected, and only once a usable envelope has been found. Absent when
    // there is no readable envelope.
    [[nodiscard]] static std::optional<Status>
    inspect(const std::shared_ptr<const Bytes>& pdf,
            std::optional<std::span<const SignatureInspector::SignatureInfo>> signatures =
                std::nullopt) noexcept;
    // Whether an envelope may be added: the document is not certified at any level and no
    // signed field locks the whole of it.
    [[nodiscard]] static bool canPrepare(const std::shared_ptr<const Bytes>& pdf) noexcept;
    // Certified with permission 1, or a signed field locks the whole document.
    [[nodiscard]] static bool isDocumentLocked(const std::shared_ptr<const Bytes>& pdf) noexcept;

    // The PDF with one incremental update appended that adds an empty signature field with a
    // dashed placeholder for every slot, on the slot's page, and stores the envelope in the
    // catalog's page-piece dictionary; the source bytes stay unchanged in front. Throws
    // SigningError::pdf for an envelope without slots, a catalog the trailer does not name, a
    // certified or locked document, repeated field names or indexes, a name the form already
    // holds, a rectangle without positive finite extent and a manifest above maxManifestBytes;
    // passes on EncodingError for a text that is not UTF-8 and the errors of reading the source.
    [[nodiscard]] static Bytes prepare(const std::shared_ptr<const Bytes>& pdf,
                                       const BatonEnvelope& envelope);

    friend bool operator==(const BatonEnvelope&, const BatonEnvelope&) = default;

private:
    friend struct detail::BatonJSON;
    BatonEnvelope() = default;

    std::int64_t version_ = currentVersion;
    std::string chainId_;
    std::string originatorName_;
    std::optional<std::string> originatorContact_;
    std::optional<std::string> originatorEmail_;
    std::optional<std::string> originatorPhone_;
    bool lockOnFinal_ = false;
    std::vector<BatonSlot> slots_;
};

// Whether it is a user's turn to sign.
class BatonEnvelope::TurnMatch {
public:
    enum class Kind { yourTurn, waitingForOther, complete, tampered };
    // What identified the user.
    enum class Basis { email, phone, name };

    [[nodiscard]] static TurnMatch yourTurn(BatonSlot slot, Basis basis);
    [[nodiscard]] static TurnMatch waitingForOther(BatonSlot slot, bool alreadySignedByUser);
    [[nodiscard]] static TurnMatch complete();
    [[nodiscard]] static TurnMatch tampered();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The next slot, for yourTurn and waitingForOther.
    [[nodiscard]] const std::optional<BatonSlot>& slot() const noexcept { return slot_; }
    // For yourTurn only.
    [[nodiscard]] std::optional<Basis> basis() const noexcept { return basis_; }
    // For waitingForOther; false otherwise.
    [[nodiscard]] bool alreadySignedByUser() const noexcept { return alreadySignedByUser_; }

    friend bool operator==(const TurnMatch&, const TurnMatch&) = default;

private:
    explicit TurnMatch(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<BatonSlot> slot_;
    std::optional<Basis> basis_;
    bool alreadySignedByUser_ = false;
};

// An envelope as read from a PDF, with the fields that carry a real signature. Every answer is
// computed per call over the slots in stored order.
struct BatonEnvelope::Status {
    BatonEnvelope envelope;
    // Compared byte for byte, as PDF compares field names.
    std::set<std::string> signedFieldNames;
    bool isLocked = false;
    bool isTampered = false;

    Status(BatonEnvelope envelope, std::set<std::string> signedFieldNames, bool isLocked,
           bool isTampered);

    [[nodiscard]] std::size_t totalCount() const noexcept;
    // Slots whose field name is in the set; names of no slot do not count.
    [[nodiscard]] std::size_t signedCount() const;
    [[nodiscard]] std::vector<BatonSlot> remainingSlots() const;
    [[nodiscard]] std::optional<BatonSlot> nextSlot() const;
    [[nodiscard]] std::optional<BatonSlot> followingSlot() const;
    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] bool isFinalUnsignedSlot() const;
    [[nodiscard]] bool shouldLockOnNextSignature() const;
    [[nodiscard]] bool isSigned(const BatonSlot& slot) const;

    // Whose turn it is, for a user known by any of name, e-mail and phone. Of the signatures
    // only the signer names are read, to tell whether the user has signed already.
    [[nodiscard]] TurnMatch
    turnMatch(const std::optional<std::string>& userName,
              const std::optional<std::string>& userEmail,
              const std::optional<std::string>& userPhone,
              std::span<const SignatureInspector::SignatureInfo> signatures) const;

    friend bool operator==(const Status&, const Status&) = default;
};

} // namespace ZodivevErov
