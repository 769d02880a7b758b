#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ZodivevErov {

// The one error type the library throws for its own failures.
class SigningError : public std::exception {
public:
    // The position of a case is its error code.
    enum class Kind : int { keychain = 0, cms = 1, pdf = 2, pdfPasswordRequired = 3 };

    static constexpr std::string_view errorDomain = "ZodivevErov.SigningError";
    // The key under which errorUserInfo carries the description.
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";

    static SigningError keychain(std::int32_t status);
    // A keychain failure that our own check found before the store was asked: the status stays
    // for callers that test it, the description says what was wrong.
    static SigningError keychain(std::int32_t status, std::string description);
    static SigningError cms(std::int32_t status);
    static SigningError pdf(std::string message);
    static SigningError pdfPasswordRequired();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The status of `keychain` and `cms`; 0 for the other cases.
    [[nodiscard]] std::int32_t status() const noexcept { return status_; }
    // The message of `pdf` and the description of a keychain failure that has one; empty
    // otherwise.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] int errorCode() const noexcept { return static_cast<int>(kind_); }
    // Never absent.
    [[nodiscard]] std::optional<std::string> errorDescription() const { return reason(); }
    // Exactly one entry: localizedDescriptionKey -> the description.
    [[nodiscard]] std::map<std::string, std::string> errorUserInfo() const;

    [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const SigningError& a, const SigningError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.message_ == b.message_;
    }

    // Our own short English text for a status that our layers return; absent for any other.
    [[nodiscard]] static std::optional<std::string_view> statusMessage(std::int32_t status);

private:
    SigningError(Kind kind, std::int32_t status, std::string message);
    [[nodiscard]] std::string reason() const;

    Kind kind_;
    std::int32_t status_;
    std::string message_;
    std::string what_; // what() must hand out storage that outlives the call
};

} // namespace ZodivevErov
