/*
 * Builds the envelope and its slots from caller input and answers which e-mail or phone a person
 * can be reached at. Both constructors pass their contact details through one helper that trims
 * them and fills an absent contact. The resolving methods work from the stored values at each call
 * and trim again, because objects read from JSON skip these constructors and may hold untrimmed or
 * unfilled text.
 */
#include "ZodivevErov/BatonEnvelope.hpp"

#include "ZodivevErov/UnicodeText.hpp"

#include <algorithm>
#include <utility>

namespace ZodivevErov {
namespace {

// The trimmed text; absent when there is none or nothing is left.
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    const std::string_view kept = UnicodeText::trimmedView(*text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

struct Contacts {
    std::optional<std::string> contact;
    std::optional<std::string> email;
    std::optional<std::string> phone;
};

// The contact falls back to the e-mail, then the phone, so that a signer given only one of them
// still shows a contact.
Contacts filledContacts(const std::optional<std::string>& contact,
                        const std::optional<std::string>& email,
                        const std::optional<std::string>& phone)
{
    Contacts filled{trimmedOrAbsent(contact), trimmedOrAbsent(email), trimmedOrAbsent(phone)};
    if (!filled.contact) filled.contact = filled.email ? filled.email : filled.phone;
    return filled;
}

// Shared by slots and the originator, so both follow the same rule.
std::optional<std::string> resolvedEmailOf(const std::optional<std::string>& email,
                                           const std::optional<std::string>& contact)
{
    if (auto kept = trimmedOrAbsent(email)) return kept;
    auto kept = trimmedOrAbsent(contact);
    // The contact may be a phone number, given as such or filled in from the phone, so it counts
    // as an e-mail only when it holds "@". Nothing else about its form is checked.
    if (kept && kept->find('@') != std::string::npos) return kept;
    return std::nullopt;
}

} // namespace

BatonRect::BatonRect(double x_, double y_, double width_, double height_)
    : x(x_), y(y_), width(width_), height(height_)
{
}

BatonRect::BatonRect(const Rect& rect) : BatonRect(rect.x, rect.y, rect.width, rect.height) {}

Rect BatonRect::cgRect() const
{
    return Rect{x, y, width, height};
}

BatonSlot::BatonSlot(std::int64_t index, std::string fieldName, std::string signerName,
                     const std::optional<std::string>& signerContact,
                     const std::optional<std::string>& signerEmail,
                     const std::optional<std::string>& signerPhone, std::int64_t pageIndex,
                     BatonRect rect, std::optional<std::string> preferredLevel)
    : index_(index), fieldName_(std::move(fieldName)), signerName_(std::move(signerName)),
      pageIndex_(pageIndex), rect_(rect), preferredLevel_(std::move(preferredLevel))
{
    // The three values are worked out together because the contact depends on the trimmed e-mail
    // and phone; that is why they are assigned here and not in the initialiser list.
    auto contacts = filledContacts(signerContact, signerEmail, signerPhone);
    signerContact_ = std::move(contacts.contact);
    signerEmail_ = std::move(contacts.email);
    signerPhone_ = std::move(contacts.phone);
}

std::optional<std::string> BatonSlot::resolvedEmail() const
{
    return resolvedEmailOf(signerEmail_, signerContact_);
}

std::optional<std::string> BatonSlot::resolvedPhone() const
{
    if (auto kept = trimmedOrAbsent(signerPhone_)) return kept;
    auto kept = trimmedOrAbsent(signerContact_);
    // The opposite test to the one for e-mail: a given contact resolves as one or the other, not
    // both. Digits are not required, so a contact such as "Front desk" is returned too.
    if (kept && kept->find('@') == std::string::npos) return kept;
    return std::nullopt;
}

BatonEnvelope::BatonEnvelope(std::string chainId, std::string_view originatorName,
                             const std::optional<std::string>& originatorContact,
                             const std::optional<std::string>& originatorEmail,
                             const std::optional<std::string>& originatorPhone, bool lockOnFinal,
                             std::vector<BatonSlot> slots)
    : chainId_(std::move(chainId)), originatorName_(UnicodeText::trimmedView(originatorName)),
      lockOnFinal_(lockOnFinal), slots_(std::move(slots))
{
    auto contacts = filledContacts(originatorContact, originatorEmail, originatorPhone);
    originatorContact_ = std::move(contacts.contact);
    originatorEmail_ = std::move(contacts.email);
    originatorPhone_ = std::move(contacts.phone);
    // Slots with equal indexes are kept, in the order they were passed: indexes 2, 1, 1 become 1,
    // 1, 2 with the two ones unswapped. Later steps that walk the slots in stored order rely on
    // this for the signing order.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const BatonSlot& a, const BatonSlot& b) { return a.index() < b.index(); });
}

std::optional<std::string> BatonEnvelope::resolvedOriginatorEmail() const
{
    return resolvedEmailOf(originatorEmail_, originatorContact_);
}

} // namespace ZodivevErov
