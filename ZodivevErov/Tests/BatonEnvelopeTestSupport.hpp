/*
 * Builds slots and envelopes filled with fixed values, so that a test states just the values it
 * checks. Both helpers go through the public constructors, so trimming, filling and sorting have
 * already happened in what they return.
 */
#pragma once

#include "ZodivevErov/BatonEnvelope.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BatonTest {

using ZodivevErov::BatonEnvelope;
using ZodivevErov::BatonRect;
using ZodivevErov::BatonSlot;

// The contact texts of a signer, as given to a constructor.
struct Contacts {
    std::optional<std::string> contact;
    std::optional<std::string> email;
    std::optional<std::string> phone;
};

inline BatonSlot slot(std::int64_t index, std::string fieldName, std::string signerName = "A B",
                      Contacts contacts = {})
{
    // Page 0 and this rectangle are the same for each slot, so a test about pages or sizes has to
    // build its own.
    return BatonSlot(index, std::move(fieldName), std::move(signerName), contacts.contact,
                     contacts.email, contacts.phone, 0, BatonRect(10, 20, 200, 50), std::nullopt);
}

inline BatonEnvelope envelope(std::vector<BatonSlot> slots, bool lockOnFinal = false)
{
    return BatonEnvelope("chain-1", "Olga Originator", std::nullopt, "olga@example.ch",
                         std::nullopt, lockOnFinal, std::move(slots));
}

} // namespace BatonTest
