/*
 * Checks what a Status derives from an envelope and a set of signed field names: counts, the next
 * slots, whether to lock, and whose turn it is. No PDF is involved; statuses are constructed
 * directly, with the signed names and the tampering flag given as facts. The first test covers
 * order and counting, the second the precedence by which a user is matched to the next slot, and
 * the third the separate question of whether a waiting user has signed before.
 */
#include "BatonEnvelopeTestSupport.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using BatonTest::Contacts;
using Basis = BatonEnvelope::TurnMatch::Basis;
using TurnMatch = BatonEnvelope::TurnMatch;
using SignatureInspector::SignatureInfo;

namespace {

using Names = std::set<std::string>;
using Text = std::optional<std::string>;

// Reduces slots to their names in the order received, so that a comparison checks order as well as
// membership.
std::vector<std::string> fieldNames(const std::vector<BatonSlot>& slots)
{
    std::vector<std::string> names;
    for (const auto& slot : slots)
        names.push_back(slot.fieldName());
    return names;
}

// The signer name is the one thing that varies; the remaining values are fixed and describe a
// valid signature.
SignatureInfo signature(Text signerName)
{
    return SignatureInfo(std::move(signerName), std::nullopt, "adbe.pkcs7.detached",
                         SignatureInspector::Integrity::valid, false, false,
                         SignatureInspector::TrustStatus::unverified(), std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, false, std::nullopt,
                         SignatureInspector::TechnicalDetails{});
}

} // namespace

TEST(BatonStatus, CountsInStoredOrder)
{
    // Decoded, so stored order differs from index order.
    const auto threeDecoded = BatonEnvelope::fromJSON(
        R"({"version":1,"chainId":"c","originatorName":"o","lockOnFinal":true,"slots":[)"
        R"({"index":2,"fieldName":"c","signerName":"n","pageIndex":0,"rect":{"x":0,"y":0,"width":1,"height":1}},)"
        R"({"index":0,"fieldName":"a","signerName":"n","pageIndex":0,"rect":{"x":0,"y":0,"width":1,"height":1}},)"
        R"({"index":1,"fieldName":"b","signerName":"n","pageIndex":0,"rect":{"x":0,"y":0,"width":1,"height":1}}]})");
    // The envelopes below dereference this result, so a failed decode has to end the test here.
    ASSERT_TRUE(threeDecoded);

    struct Case {
        const char* name;
        Names signedNames;
        bool lockOnFinal;
        std::size_t signedCount;
        std::vector<std::string> remaining;
        Text next;
        Text following;
        bool finalUnsigned;
        bool lockNext;
    };
    // Stored order is c, a, b. With c and b signed, a is the one left and therefore the final
    // slot, although it stands in the middle and has index 0. Names match by exact case: of "c",
    // "zz" and "C", only "c" counts. Once all are signed there is no next signature, so neither
    // final nor lock holds.
    const Case cases[] = {
        {"none signed: stored order", {}, true, 0, {"c", "a", "b"}, "c", "a", false, false},
        {"first and third signed", {"c", "b"}, true, 2, {"a"}, "a", std::nullopt, true, true},
        {"same without lockOnFinal", {"c", "b"}, false, 2, {"a"}, "a", std::nullopt, true, false},
        {"a name of no slot does not count",
         {"c", "zz", "C"},
         true,
         1,
         {"a", "b"},
         "a",
         "b",
         false,
         false},
        {"all signed", {"a", "b", "c"}, true, 3, {}, std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without lockOnFinal, the envelope is decoded again from its own JSON with the first
        // "true" turned into "false". That works because the flag is the only "true" in this text;
        // decoding keeps the stored order.
        const BatonEnvelope envelope(c.lockOnFinal ? *threeDecoded : *BatonEnvelope::fromJSON([&] {
            auto json = threeDecoded->toJSON();
            json.replace(json.find("true"), 4, "false");
            return json;
        }()));
        const BatonEnvelope::Status status(envelope, c.signedNames, false, false);
        EXPECT_EQ(status.totalCount(), 3u);
        EXPECT_EQ(status.signedCount(), c.signedCount);
        EXPECT_EQ(fieldNames(status.remainingSlots()), c.remaining);
        EXPECT_EQ(status.nextSlot() ? Text(status.nextSlot()->fieldName()) : std::nullopt, c.next);
        EXPECT_EQ(status.followingSlot() ? Text(status.followingSlot()->fieldName()) : std::nullopt,
                  c.following);
        EXPECT_EQ(status.isComplete(), c.remaining.empty());
        EXPECT_EQ(status.isFinalUnsignedSlot(), c.finalUnsigned);
        EXPECT_EQ(status.shouldLockOnNextSignature(), c.lockNext);
        for (const auto& slot : envelope.slots())
            EXPECT_EQ(status.isSigned(slot), c.signedNames.contains(slot.fieldName()));
    }
}

TEST(BatonStatus, TurnMatchPrecedence)
{
    const auto next = BatonTest::slot(0, "next", "Anna Maria Berg",
                                      {std::nullopt, "anna@example.ch", "079 123 45 67"});
    // The first contact holds an e-mail address here and a phone number in phoneOnly. The case
    // where another phone blocks the name needs the number to be recognised as a phone in that
    // place too.
    const auto emailOnly = BatonTest::slot(0, "next", "Anna Berg", {"anna@example.ch", {}, {}});
    const auto phoneOnly = BatonTest::slot(0, "next", "Anna Berg", {"079 123 45 67", {}, {}});
    const auto nameOnly = BatonTest::slot(0, "next", "Anna Berg", {});
    const auto other = BatonTest::slot(1, "other", "Carl Dorn", {});

    struct Case {
        const char* name;
        BatonSlot slot;
        Text userName;
        Text userEmail;
        Text userPhone;
        TurnMatch expected;
    };
    // E-mail is compared first, then phone; equality in either is enough, even if the other
    // differs. A name counts only when no contact contradicts it: another e-mail blocks "Anna
    // Maria Berg", while a user without one still matches by name. Comparison ignores spelling
    // details: 079 123 45 67 equals 0041791234567, and "BERG, Ánna Mária" equals "Anna Maria
    // Berg". One word is not enough for a longer name.
    const Case cases[] = {
        {"same e-mail, other phone", next, "X", " ANNA@example.ch", "+41 79 000 00 00",
         TurnMatch::yourTurn(next, Basis::email)},
        {"other e-mail, same phone", next, "X", "b@example.ch", "0041791234567",
         TurnMatch::yourTurn(next, Basis::phone)},
        {"other e-mail, no phone, same name: blocked", next, "Anna Maria Berg", "b@example.ch",
         std::nullopt, TurnMatch::waitingForOther(next, false)},
        {"other phone blocks the name", phoneOnly, "Anna Berg", std::nullopt, "078 000 00 00",
         TurnMatch::waitingForOther(phoneOnly, false)},
        {"no e-mail on the user: name in other order, case and accents", next, "BERG, Ánna Mária",
         std::nullopt, std::nullopt, TurnMatch::yourTurn(next, Basis::name)},
        {"e-mail only on the slot: the name decides", emailOnly, "anna berg", std::nullopt,
         std::nullopt, TurnMatch::yourTurn(emailOnly, Basis::name)},
        {"single word only when equal",
         BatonTest::slot(0, "next", "Anna", {}),
         "anna",
         {},
         {},
         TurnMatch::yourTurn(BatonTest::slot(0, "next", "Anna", {}), Basis::name)},
        {"single word of a longer name",
         nameOnly,
         "Anna",
         {},
         {},
         TurnMatch::waitingForOther(nameOnly, false)},
        {"nothing known of the user",
         nameOnly,
         {},
         {},
         {},
         TurnMatch::waitingForOther(nameOnly, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second slot stays unsigned and belongs to someone else, so the match must be made
        // against the first, next slot.
        const BatonEnvelope::Status status(BatonTest::envelope({c.slot, other}), {}, false, false);
        EXPECT_EQ(status.turnMatch(c.userName, c.userEmail, c.userPhone, {}), c.expected);
    }

    // Tampering goes before everything else: with the single slot signed, the last argument alone
    // decides between tampered and complete. In the third check the document is also locked and
    // the name would match the open slot, and the answer is still tampered.
    const auto oneSigned = BatonTest::envelope({nameOnly});
    EXPECT_EQ(BatonEnvelope::Status(oneSigned, {"next"}, false, true).turnMatch({}, {}, {}, {}),
              TurnMatch::tampered());
    EXPECT_EQ(BatonEnvelope::Status(oneSigned, {"next"}, false, false).turnMatch({}, {}, {}, {}),
              TurnMatch::complete());
    EXPECT_EQ(BatonEnvelope::Status(oneSigned, {}, true, true).turnMatch("Anna Berg", {}, {}, {}),
              TurnMatch::tampered());
}

TEST(BatonStatus, AlreadySignedFlag)
{
    // The signed slot has a name, an e-mail and a phone, so each can be tried as the sole link to
    // the user. The next slot has just a name that no user here bears, which keeps the result at
    // waiting.
    const auto first = BatonTest::slot(0, "first", "Anna Berg",
                                       {std::nullopt, "anna@example.ch", "079 123 45 67"});
    const auto next = BatonTest::slot(1, "next", "Carl Dorn", {});
    const auto envelope = BatonTest::envelope({first, next});

    struct Case {
        const char* name;
        Names signedNames;
        Text userName;
        Text userEmail;
        Text userPhone;
        std::vector<SignatureInfo> signatures;
        bool flag;
    };
    // Looser than matching a turn: one agreeing detail of a signed slot suffices, and a differing
    // e-mail or phone does not block. A signer name in the signatures also counts, after case,
    // accents, blanks, word order and the suffix are set aside: "  ZOË BERG (Unverified Identity)"
    // is "Berg Zoe". "Zoe" alone is not "Zoe Berg", and with no slot signed the signatures are not
    // considered.
    const Case cases[] = {
        {"signer name with the unverified suffix",
         {"first"},
         "Berg Zoe",
         {},
         {},
         {signature("Dorn"), signature("  ZOË BERG (Unverified Identity)")},
         true},
        {"signer name without any match",
         {"first"},
         "Zoe Berg",
         {},
         {},
         {signature(std::nullopt), signature("Zoe")},
         false},
        {"an empty set, whatever the signatures say",
         {},
         "Zoe Berg",
         {},
         {},
         {signature("Zoe Berg")},
         false},
        {"signed slot by e-mail, despite another phone",
         {"first"},
         "X",
         "Anna@Example.ch",
         "0780000000",
         {},
         true},
        {"signed slot by phone, despite another e-mail",
         {"first"},
         {},
         "b@example.ch",
         "+41791234567",
         {},
         true},
        {"signed slot by name, despite other e-mail and phone",
         {"first"},
         "berg anna",
         "b@example.ch",
         "0780000000",
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BatonEnvelope::Status status(envelope, c.signedNames, false, false);
        const auto match = status.turnMatch(c.userName, c.userEmail, c.userPhone, c.signatures);
        // The flag is a detail of waitingForOther, so the kind has to be settled before the flag
        // is compared.
        ASSERT_EQ(match.kind(), TurnMatch::Kind::waitingForOther);
        EXPECT_EQ(match.alreadySignedByUser(), c.flag);
    }
}
