/*
 * Builds the possible answers to whose turn it is and works out how far an envelope has got.
 * Progress is not stored but computed on each call from the envelope's slots and the set of signed
 * field names. The order of the slots in the envelope is the signing order.
 */
#include "ZodivevErov/BatonEnvelope.hpp"

#include <algorithm>
#include <utility>

namespace ZodivevErov {

BatonEnvelope::TurnMatch BatonEnvelope::TurnMatch::yourTurn(BatonSlot slot, Basis basis)
{
    TurnMatch match(Kind::yourTurn);
    match.slot_ = std::move(slot);
    match.basis_ = basis;
    return match;
}

// Carries no basis, since nothing matched. The flag lets a caller tell someone who has already
// signed from someone still to come.
BatonEnvelope::TurnMatch BatonEnvelope::TurnMatch::waitingForOther(BatonSlot slot,
                                                                   bool alreadySignedByUser)
{
    TurnMatch match(Kind::waitingForOther);
    match.slot_ = std::move(slot);
    match.alreadySignedByUser_ = alreadySignedByUser;
    return match;
}

BatonEnvelope::TurnMatch BatonEnvelope::TurnMatch::complete()
{
    return TurnMatch(Kind::complete);
}

BatonEnvelope::TurnMatch BatonEnvelope::TurnMatch::tampered()
{
    return TurnMatch(Kind::tampered);
}

BatonEnvelope::Status::Status(BatonEnvelope envelope_, std::set<std::string> signedFieldNames_,
                              bool isLocked_, bool isTampered_)
    : envelope(std::move(envelope_)), signedFieldNames(std::move(signedFieldNames_)),
      isLocked(isLocked_), isTampered(isTampered_)
{
}

std::size_t BatonEnvelope::Status::totalCount() const noexcept
{
    return envelope.slots().size();
}

// Counts slots, not names in the set, so a name without a slot adds nothing and the result cannot
// exceed the total.
std::size_t BatonEnvelope::Status::signedCount() const
{
    return static_cast<std::size_t>(
        std::count_if(envelope.slots().begin(), envelope.slots().end(),
                      [this](const BatonSlot& slot) { return isSigned(slot); }));
}

std::vector<BatonSlot> BatonEnvelope::Status::remainingSlots() const
{
    std::vector<BatonSlot> remaining;
    for (const auto& slot : envelope.slots()) {
        if (!isSigned(slot)) remaining.push_back(slot);
    }
    return remaining;
}

std::optional<BatonSlot> BatonEnvelope::Status::nextSlot() const
{
    auto remaining = remainingSlots();
    if (remaining.empty()) return std::nullopt;
    // The list is a local copy, so the slot can be moved out of it without touching the envelope.
    return std::move(remaining[0]);
}

// The slot after the next one, so it is absent as soon as fewer than two remain.
std::optional<BatonSlot> BatonEnvelope::Status::followingSlot() const
{
    auto remaining = remainingSlots();
    if (remaining.size() < 2) return std::nullopt;
    return std::move(remaining[1]);
}

bool BatonEnvelope::Status::isComplete() const
{
    return signedCount() == totalCount();
}

// The subtraction cannot wrap, as the signed count is at most the total.
bool BatonEnvelope::Status::isFinalUnsignedSlot() const
{
    return totalCount() - signedCount() == 1;
}

bool BatonEnvelope::Status::shouldLockOnNextSignature() const
{
    return isFinalUnsignedSlot() && envelope.lockOnFinal();
}

bool BatonEnvelope::Status::isSigned(const BatonSlot& slot) const
{
    return signedFieldNames.contains(slot.fieldName());
}

} // namespace ZodivevErov
