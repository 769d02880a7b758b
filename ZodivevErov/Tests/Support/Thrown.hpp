#pragma once

#include <functional>
#include <string>

// What an action throws, as one comparable text, so that a table row can hold the expected
// failure beside the expected success.
namespace TestSupport {

// The message of a SigningError::pdf; "pdfPasswordRequired", "keychain <status>" or
// "cms <status>" for the other kinds; "(no error)" when the action returns. Any other exception
// passes through and fails the test.
[[nodiscard]] std::string thrownMessage(const std::function<void()>& action);

} // namespace TestSupport
