/*
 * Decides whether the person at the screen is the one a baton envelope is waiting for. The user's
 * details and those of the next unsigned slot are first brought to the same normal form, so that
 * spelling and formatting differences drop out. E-mail is compared first, then phone, then name,
 * and the first decisive comparison settles the answer. An unusable value normalises to nothing,
 * and nothing matches nothing. Earlier signatures are searched separately and only colour the
 * answer given to someone who has to wait.
 */
#include "ZodivevErov/BatonEnvelope.hpp"

#include "ZodivevErov/UnicodeText.hpp"

#include <algorithm>

namespace ZodivevErov {
namespace {

using UnicodeText::WordCharacters;
using Basis = BatonEnvelope::TurnMatch::Basis;

// The suffix a signer name carries when the signer's identity was not checked.
constexpr std::string_view unverifiedSuffix = "(Unverified Identity)";

// The pieces are views into the given text, which must outlive the result. Runs of blanks yield no
// empty pieces.
std::vector<std::string_view> blankSeparatedSorted(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further blank the end is the text's size, so the last piece is taken and start
        // moves past the size, which ends the loop.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

struct MatchKeys {
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
};

MatchKeys keysOf(const BatonSlot& slot)
{
    return {BatonEnvelope::normalizeName(slot.signerName()),
            BatonEnvelope::normalizeEmail(slot.resolvedEmail()),
            BatonEnvelope::normalizePhone(slot.resolvedPhone())};
}

// Two absent values do not count as equal here, although comparing the optionals directly would
// say so.
bool bothPresentAndEqual(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a && b && *a == *b;
}

// Any one matching attribute counts here, whatever the others say: a user who signed under
// another e-mail address has still signed.
bool hasSignedAlready(const BatonEnvelope::Status& status, const MatchKeys& user,
                      std::span<const SignatureInspector::SignatureInfo> signatures)
{
    if (status.signedFieldNames.empty()) return false;
    if (!user.name.empty()) {
        for (const auto& signature : signatures) {
            std::string_view signer;
            if (signature.signerName()) signer = *signature.signerName();
            // The suffix goes before normalising, which would otherwise turn its words into pieces
            // of the name. Trimming then removes the blank left in front of it.
            if (signer.ends_with(unverifiedSuffix)) signer.remove_suffix(unverifiedSuffix.size());
            const std::string name =
                BatonEnvelope::normalizeName(std::string(UnicodeText::trimmedView(signer)));
            if (BatonEnvelope::namesMatch(user.name, name)) return true;
        }
    }
    for (const auto& slot : status.envelope.slots()) {
        if (!status.isSigned(slot)) continue;
        const MatchKeys signer = keysOf(slot);
        if (bothPresentAndEqual(signer.email, user.email)) return true;
        if (bothPresentAndEqual(signer.phone, user.phone)) return true;
        if (!user.name.empty() && BatonEnvelope::namesMatch(user.name, signer.name)) return true;
    }
    return false;
}

} // namespace

// Keeps the words in their order with one blank between them: "Weber,  Anna" gives "weber anna".
// An empty result means there is no usable name.
std::string BatonEnvelope::normalizeName(const std::optional<std::string>& name)
{
    if (!name) return {};
    const std::string folded = UnicodeText::foldedCaseAndDiacritics(*name);
    std::string joined;
    for (const auto& piece : UnicodeText::words(folded, WordCharacters::lettersMarksAndNumbers)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::optional<std::string> BatonEnvelope::normalizeEmail(const std::optional<std::string>& email)
{
    if (!email) return std::nullopt;
    std::string lowered = UnicodeText::lowerCased(UnicodeText::trimmedView(*email));
    if (lowered.find('@') == std::string::npos || UnicodeText::codePointCount(lowered) <= 4) {
        return std::nullopt;
    }
    return lowered;
}

// Brings the usual spellings of one number together: "+41 79 123 45 67", "0041 79 123 45 67" and
// "079 123 45 67" all give "+41791234567".
std::optional<std::string> BatonEnvelope::normalizePhone(const std::optional<std::string>& phone)
{
    if (!phone) return std::nullopt;
    const std::string_view text = UnicodeText::trimmedView(*phone);
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() < 7) return std::nullopt;
    // Prefixes are joined by append: g++ 12's optimiser flags the string sums as overlapping.
    const auto international = [&](std::string_view prefix, std::size_t dropped) {
        return std::string(prefix).append(digits, dropped);
    };
    if (text.starts_with('+')) return international("+", 0);
    // Tested before the national form, because ten digits starting with 00 would also pass that
    // test and wrongly receive +41.
    if (digits.starts_with("00") && digits.size() >= 10) return international("+", 2);
    // A Swiss national number: 0 and nine digits.
    if (digits.starts_with('0') && digits.size() == 10) return international("+41", 1);
    // The country is unknown, so the bare digits stay and cannot equal a number that starts with a
    // plus.
    return digits;
}

// Accepts the same words in another order, so "anna weber" matches "weber anna". Repeated words
// count: "anna anna weber" does not match "anna weber".
bool BatonEnvelope::namesMatch(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    // Any total order serves: only the equality of the sorted lists matters.
    const auto piecesOfA = blankSeparatedSorted(a);
    return piecesOfA.size() >= 2 && piecesOfA == blankSeparatedSorted(b);
}

BatonEnvelope::TurnMatch BatonEnvelope::Status::turnMatch(
    const std::optional<std::string>& userName, const std::optional<std::string>& userEmail,
    const std::optional<std::string>& userPhone,
    std::span<const SignatureInspector::SignatureInfo> signatures) const
{
    // Tampering is answered before anything else, since the signed names prove nothing then.
    if (isTampered) return TurnMatch::tampered();
    auto next = nextSlot();
    if (!next) return TurnMatch::complete();
    const MatchKeys user{normalizeName(userName), normalizeEmail(userEmail),
                         normalizePhone(userPhone)};
    const bool signedAlready = hasSignedAlready(*this, user, signatures);
    const MatchKeys slot = keysOf(*next);

    bool emailConflict = false;
    if (user.email && slot.email) {
        if (*user.email == *slot.email) return TurnMatch::yourTurn(std::move(*next), Basis::email);
        // A different e-mail address does not end the search, as an equal phone number can still
        // match, but it rules out a match by name alone.
        emailConflict = true;
    }
    if (user.phone && slot.phone) {
        if (*user.phone == *slot.phone) return TurnMatch::yourTurn(std::move(*next), Basis::phone);
        // Two usable but different phone numbers settle it, even where the names agree.
        return TurnMatch::waitingForOther(std::move(*next), signedAlready);
    }
    if (!emailConflict && !user.name.empty() && !slot.name.empty() &&
        namesMatch(user.name, slot.name)) {
        return TurnMatch::yourTurn(std::move(*next), Basis::name);
    }
    return TurnMatch::waitingForOther(std::move(*next), signedAlready);
}

} // namespace ZodivevErov
