/*
 * Runs the action and turns a SigningError into text by its kind, adding the numeric status for
 * keychain and cms errors; no other exception type is caught here.
 */
#include "Support/Thrown.hpp"

#include "ZodivevErov/SigningError.hpp"

namespace TestSupport {

std::string thrownMessage(const std::function<void()>& action)
{
    using ZodivevErov::SigningError;
    try {
        action();
    } catch (const SigningError& error) {
        switch (error.kind()) {
        case SigningError::Kind::pdf: return error.message();
        case SigningError::Kind::pdfPasswordRequired: return "pdfPasswordRequired";
        case SigningError::Kind::keychain: return "keychain " + std::to_string(error.status());
        case SigningError::Kind::cms: return "cms " + std::to_string(error.status());
        }
    }
    return "(no error)";
}

} // namespace TestSupport
