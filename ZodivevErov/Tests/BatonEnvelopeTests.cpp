/*
 * Checks how slots and envelopes turn the contact texts they are given into stored and resolved
 * values, and in which order an envelope keeps its slots. The constructors trim and fill the
 * contacts, while values read from JSON stay as written. One table therefore runs through both
 * ways, and the resolved answers have to agree.
 */
#include "BatonEnvelopeTestSupport.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using BatonTest::Contacts;

namespace {

using Text = std::optional<std::string>;

// The contact values as JSON keeps them, so that nothing was trimmed or filled in.
std::string contactKeys(const char* prefix, const Contacts& given)
{
    // Each key brings its own leading comma, so the result can follow the last member of an open
    // JSON object. An absent value gives no key at all, neither null nor an empty text.
    std::string keys;
    const std::pair<const char*, const Text*> fields[] = {
        {"Contact", &given.contact}, {"Email", &given.email}, {"Phone", &given.phone}};
    for (const auto& [name, value] : fields) {
        // Values go in without JSON escaping, so a row may hold no quote, backslash or control
        // character.
        if (*value) keys += ",\"" + std::string(prefix) + name + "\":\"" + **value + "\"";
    }
    return keys;
}

} // namespace

TEST(BatonRect, CopiesARectUnchanged)
{
    // A negative size stays as given: the rectangle is not normalised or flipped.
    const Rect rect{12.5, -3, -40, 7.25};
    const BatonRect baton(rect);
    EXPECT_EQ(baton, BatonRect(12.5, -3, -40, 7.25));
    EXPECT_EQ(baton.cgRect(), rect);
}

TEST(BatonSlot, ConstructionTrimsAndFillsContacts)
{
    struct Case {
        const char* name;
        Contacts given;
        Contacts stored;
    };
    const Case cases[] = {
        {"blank contact takes the trimmed e-mail",
         {"   ", "  anna@example.ch \t", std::nullopt},
         {"anna@example.ch", "anna@example.ch", std::nullopt}},
        {"no contact, no e-mail: the trimmed phone",
         {std::nullopt, std::nullopt, " 079 123 45 67\n"},
         {"079 123 45 67", std::nullopt, "079 123 45 67"}},
        {"e-mail wins over phone",
         {"", "a@b.ch", "0791234567"},
         {"a@b.ch", "a@b.ch", "0791234567"}},
        {"nothing at all", {}, {}},
        {"blanks are absent, never empty", {" ", "\n", "\t"}, {}},
        {"a contact of its own is kept, trimmed",
         {" call me ", "a@b.ch", std::nullopt},
         {"call me", "a@b.ch", std::nullopt}},
        {"NBSP, NEL and U+2028 are trimmed",
         {"\u00A0x\u0085", "\u2028a@b.ch\u00A0", std::nullopt},
         {"x", "a@b.ch", std::nullopt}},
        {"a zero-width space is no white space",
         {"\u200Bx", std::nullopt, std::nullopt},
         {"\u200Bx", std::nullopt, std::nullopt}},
        {"the text between stays as given (not composed)",
         {" Zu\u0308rich ", std::nullopt, std::nullopt},
         {"Zu\u0308rich", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is given to a slot and to an envelope, since both have to treat the three
        // contact texts alike.
        const auto slot = BatonTest::slot(0, "f", " Anna  ", c.given);
        EXPECT_EQ(slot.signerContact(), c.stored.contact);
        EXPECT_EQ(slot.signerEmail(), c.stored.email);
        EXPECT_EQ(slot.signerPhone(), c.stored.phone);
        // Names are never trimmed.
        EXPECT_EQ(slot.signerName(), " Anna  ");
        EXPECT_EQ(slot.id(), "f");

        // The originator's name, unlike the signer's, is trimmed, here of a blank and NBSP in
        // front and U+2028 behind.
        const BatonEnvelope envelope("c", " \u00A0Olga Originator\u2028", c.given.contact,
                                     c.given.email, c.given.phone, true, {});
        EXPECT_EQ(envelope.originatorName(), "Olga Originator");
        EXPECT_EQ(envelope.originatorContact(), c.stored.contact);
        EXPECT_EQ(envelope.originatorEmail(), c.stored.email);
        EXPECT_EQ(envelope.originatorPhone(), c.stored.phone);
    }
}

TEST(BatonEnvelope, ConstructionSortsSlotsStablyByIndex)
{
    // b1 and b2 share index 1, so only a stable sort is sure to keep them in the order given. The
    // constructor takes the repeated index without complaint; it is refused when a PDF is
    // prepared.
    const auto envelope = BatonTest::envelope({BatonTest::slot(2, "c"), BatonTest::slot(1, "b1"),
                                               BatonTest::slot(0, "a"), BatonTest::slot(1, "b2")});
    std::vector<std::string> names;
    for (const auto& slot : envelope.slots())
        names.push_back(slot.fieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b1", "b2", "c"}));
    EXPECT_EQ(envelope.version(), BatonEnvelope::currentVersion);
    EXPECT_EQ(envelope.chainId(), "chain-1");
    EXPECT_TRUE(BatonTest::envelope({}, true).lockOnFinal());
}

TEST(BatonSlot, ResolvedEmailAndPhone)
{
    struct Case {
        const char* name;
        Contacts given;
        Text email;
        Text phone;
    };
    // A field with text in it wins. Otherwise the contact is used, and an @ in it decides whether
    // it counts as e-mail or phone, so one contact never gives both.
    const Case cases[] = {
        {"contact with @ is an e-mail", {" a@b.ch ", {}, {}}, "a@b.ch", std::nullopt},
        {"contact without @ is a phone", {" 079 1 ", {}, {}}, std::nullopt, "079 1"},
        {"e-mail and phone fields win", {"x@y.ch", " e@f.ch", "12 "}, "e@f.ch", "12"},
        {"blank e-mail falls through to the contact", {"x@y.ch", "  ", {}}, "x@y.ch", std::nullopt},
        {"blank phone falls through to the contact", {"079", {}, " "}, std::nullopt, "079"},
        {"blank contact gives neither", {" \u00A0 ", {}, {}}, std::nullopt, std::nullopt},
        {"no contact at all", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slot =
            BatonSlot::fromJSON(R"({"index":0,"fieldName":"f","signerName":"n","pageIndex":0,)"
                                R"("rect":{"x":0,"y":0,"width":1,"height":1})" +
                                contactKeys("signer", c.given) + "}");
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->signerContact(), c.given.contact);
        EXPECT_EQ(slot->resolvedEmail(), c.email);
        EXPECT_EQ(slot->resolvedPhone(), c.phone);

        // An empty slot list is accepted on reading, which lets this text hold nothing but the
        // originator.
        const auto envelope = BatonEnvelope::fromJSON(
            R"({"version":1,"chainId":"c","originatorName":"o","lockOnFinal":false,"slots":[])" +
            contactKeys("originator", c.given) + "}");
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->resolvedOriginatorEmail(), c.email);

        // Built by the constructor, the values are trimmed first and the same answers come out.
        const auto built = BatonTest::slot(0, "f", "n", c.given);
        EXPECT_EQ(built.resolvedEmail(), c.email);
        EXPECT_EQ(built.resolvedPhone(), c.phone);
    }
}
