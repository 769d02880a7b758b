/*
 * Pins down what callers see of a SigningError: its numeric code, its text, the user info built
 * from that text, the domain and equality. The table creates errors through the four factories and
 * expects the same description from errorDescription, what() and the user info, so a change of
 * wording has to show in all three. The second test covers the payloads and comparison.
 */
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

using ZodivevErov::SigningError;

namespace {

struct Case {
    const char* name;
    SigningError error;
    // Depends on the kind of error and not on the status: 0 for keychain, 1 for cms, 2 for pdf, 3
    // for a missing password.
    int code;
    std::string description;
};

TEST(SigningError, DescriptionsCodesAndDomain)
{
    // A status with a known text is followed by a colon and that text; an unknown one, such as
    // 12345, ends right after the bracket. A description passed in by the caller replaces the
    // whole sentence, status included.
    const Case cases[] = {
        {"pdf", SigningError::pdf("no startxref in source PDF"), 2,
         "PDF signing failed: no startxref in source PDF"},
        {"pdf empty message", SigningError::pdf(""), 2, "PDF signing failed: "},
        {"password", SigningError::pdfPasswordRequired(), 3,
         "This PDF is password-protected. Remove the password, then sign it."},
        {"keychain with text", SigningError::keychain(-25300), 0,
         "Keychain operation failed (OSStatus -25300): The specified item could not be found in "
         "the keychain."},
        {"cms zero", SigningError::cms(0), 1, "CMS operation failed (OSStatus 0): No error."},
        {"keychain locked", SigningError::keychain(-25308), 0,
         "Keychain operation failed (OSStatus -25308): The keychain is locked and may not be "
         "unlocked without the user."},
        {"no secret service", SigningError::keychain(-25291), 0,
         "Keychain operation failed (OSStatus -25291): No Secret Service is reachable."},
        {"file store", SigningError::keychain(-36), 0,
         "Keychain operation failed (OSStatus -36): An input or output error occurred in the "
         "identity file store."},
        {"cms internal", SigningError::cms(-2070), 1,
         "CMS operation failed (OSStatus -2070): An internal component failed."},
        {"keychain without text", SigningError::keychain(12345), 0,
         "Keychain operation failed (OSStatus 12345)."},
        {"keychain with its own description", SigningError::keychain(-50, "The name is too long."),
         0, "The name is too long."},
        {"cms negative without text", SigningError::cms(-7), 1,
         "CMS operation failed (OSStatus -7)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorCode(), c.code);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_STREQ(c.error.what(), c.description.c_str());
        const auto info = c.error.errorUserInfo();
        // Exactly one entry is expected. Stopping here on another size keeps at() from throwing on
        // an empty map.
        ASSERT_EQ(info.size(), 1U);
        EXPECT_EQ(info.at("NSLocalizedDescription"), c.description);
    }
    EXPECT_EQ(SigningError::errorDomain, "ZodivevErov.SigningError");
}

TEST(SigningError, PayloadAndEquality)
{
    EXPECT_EQ(SigningError::pdf("a").message(), "a");
    EXPECT_EQ(SigningError::keychain(-50).status(), -50);
    EXPECT_EQ(SigningError::pdf("a"), SigningError::pdf("a"));
    EXPECT_FALSE(SigningError::pdf("a") == SigningError::pdf("b"));
    // Same number, different kind: equality must compare the kind as well as the status.
    EXPECT_FALSE(SigningError::keychain(1) == SigningError::cms(1));
}

} // namespace
