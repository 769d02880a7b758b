/*
 * Converts two seal kinds to raw text and back, pins one spelling exactly, and shows that a
 * capitalised name matches no kind.
 */
#include "ZodivevErov/SealKind.hpp"

#include <gtest/gtest.h>

using ZodivevErov::SealKind;

TEST(SealKind, RawValuesRoundTrip)
{
    for (SealKind kind : {SealKind::signature, SealKind::documentTimestamp}) {
        EXPECT_EQ(ZodivevErov::sealKindFromRawValue(ZodivevErov::rawValue(kind)), kind);
    }
    EXPECT_EQ(ZodivevErov::rawValue(SealKind::documentTimestamp), "documentTimestamp");
    EXPECT_FALSE(ZodivevErov::sealKindFromRawValue("Signature").has_value());
}
