#include "ZodivevErov/TrustContext.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZodivevErov;

TEST(TrustContext, AnswersFromItsOwnAnchorsOnly)
{
    const auto& builtIn = TrustListAnchors::entries();
    ASSERT_FALSE(builtIn.empty());
    const auto& [listed, listedAnchor] = *builtIn.begin();

    const std::string made(64, 'e');
    const TrustAnchor test{TrustAnchorRegime::eidas, "ZZ", "Test PKI", TrustAnchorServiceKind::qca};
    const TrustContext context({{made, test}});

    EXPECT_EQ(context.lookup(made), test);
    EXPECT_EQ(context.lookup(std::string(64, 'E')), test);
    EXPECT_FALSE(context.lookup(listed).has_value());

    EXPECT_EQ(TrustContext::builtIn().lookup(listed), listedAnchor);
    EXPECT_FALSE(TrustContext::builtIn().lookup(made).has_value());
    EXPECT_EQ(&TrustContext::builtIn(), &TrustContext::builtIn());
}
