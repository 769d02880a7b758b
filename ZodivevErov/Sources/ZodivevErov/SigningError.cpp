/*
 * Turns a failure kind, a status and an optional message into one English sentence. The static
 * factories fill in only what their kind uses, and the private constructor composes the sentence
 * once and stores it for what(). The description and the user info compose it afresh from the same
 * fields, so they give the same text as what().
 */
#include "ZodivevErov/SigningError.hpp"

#include <array>
#include <utility>

namespace ZodivevErov {

namespace {

struct StatusText {
    std::int32_t status;
    std::string_view text;
};

// The statuses the keychain and CMS layers of this library report. The values are those of the
// platform the file formats come from, so that a status read in a log means the same thing there.
// The texts carry no full stop: the description adds one.
constexpr std::array<StatusText, 12> statusTexts{{
    {0, "No error"},
    {-4, "Function or operation not implemented"},
    {-36, "An input or output error occurred in the identity file store"},
    {-50, "One or more parameters passed to a function were not valid"},
    {-108, "Failed to allocate memory"},
    {-2070, "An internal component failed"},
    {-25291, "No Secret Service is reachable"},
    {-25293, "The user name or passphrase you entered is not correct"},
    {-25299, "The specified item already exists in the keychain"},
    {-25300, "The specified item could not be found in the keychain"},
    {-25308, "The keychain is locked and may not be unlocked without the user"},
    {-26275, "Unable to decode the provided data"},
}};

// The opening ends inside a bracket that is closed here. With the CMS opening, -26275 gives "CMS
// operation failed (OSStatus -26275): Unable to decode the provided data.", while the unlisted -1
// gives "CMS operation failed (OSStatus -1)."
std::string statusReason(std::string_view opening, std::int32_t status)
{
    std::string text(opening);
    text += std::to_string(status);
    text += ')';
    if (auto message = SigningError::statusMessage(status)) {
        text += ": ";
        text += *message;
    }
    text += '.';
    return text;
}

} // namespace

// reason() reads the first three fields, so what_ must stay declared after them in the class:
// members are initialised in the order of declaration, whatever the order written here.
SigningError::SigningError(Kind kind, std::int32_t status, std::string message)
    : kind_(kind), status_(status), message_(std::move(message)), what_(reason())
{
}

SigningError SigningError::keychain(std::int32_t status)
{
    return {Kind::keychain, status, {}};
}

SigningError SigningError::keychain(std::int32_t status, std::string description)
{
    return {Kind::keychain, status, std::move(description)};
}

SigningError SigningError::cms(std::int32_t status)
{
    return {Kind::cms, status, {}};
}

SigningError SigningError::pdf(std::string message)
{
    return {Kind::pdf, 0, std::move(message)};
}

SigningError SigningError::pdfPasswordRequired()
{
    return {Kind::pdfPasswordRequired, 0, {}};
}

std::optional<std::string_view> SigningError::statusMessage(std::int32_t status)
{
    for (const auto& entry : statusTexts) {
        if (entry.status == status) return entry.text;
    }
    return std::nullopt;
}

std::string SigningError::reason() const
{
    switch (kind_) {
    case Kind::keychain:
        // A description given by the caller replaces the whole sentence, the status included, and
        // gets no full stop added; an empty one falls back to the status text.
        if (!message_.empty()) return message_;
        return statusReason("Keychain operation failed (OSStatus ", status_);
    case Kind::cms: return statusReason("CMS operation failed (OSStatus ", status_);
    case Kind::pdf: return "PDF signing failed: " + message_;
    case Kind::pdfPasswordRequired:
        return "This PDF is password-protected. Remove the password, then sign it.";
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return {};
}

std::map<std::string, std::string> SigningError::errorUserInfo() const
{
    return {{std::string(localizedDescriptionKey), reason()}};
}

} // namespace ZodivevErov
