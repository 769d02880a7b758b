#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

// Reference tools (qpdf, poppler, openssl, ...) and the shared material beside the checkout may be
// absent on a developer's machine: a test that needs one skips there. With
// ZE_REQUIRE_REFERENCES=1 (scripts/test, so CI) every such absence is a failure instead, so that
// a reference check can never pass by not running.
namespace TestSupport {

[[nodiscard]] inline bool referencesRequired()
{
    const char* required = std::getenv("ZE_REQUIRE_REFERENCES");
    return required != nullptr && std::string_view(required) == "1";
}

[[nodiscard]] inline std::string requiredReferenceMissing(std::string_view what)
{
    return std::string(what) + " (ZE_REQUIRE_REFERENCES=1: references may not be skipped)";
}

// For a helper that goes on without its reference (it returns "no answer"): true when the
// reference is there; otherwise false, after recording a failure where references are required.
[[nodiscard]] inline bool referencePresent(bool present, std::string_view what)
{
    if (!present && referencesRequired()) ADD_FAILURE() << requiredReferenceMissing(what);
    return present;
}

} // namespace TestSupport

// Leaves the current test (or SetUp) because a reference is missing: skipped, or failed where
// references are required. Like GTEST_SKIP it returns from the enclosing void function.
#define ZE_REFERENCE_MISSING(what)                                                                 \
    do {                                                                                           \
        if (::TestSupport::referencesRequired())                                                   \
            GTEST_FAIL() << ::TestSupport::requiredReferenceMissing(what);                         \
        GTEST_SKIP() << (what);                                                                    \
    } while (false)
