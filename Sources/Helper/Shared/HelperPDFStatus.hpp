#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ZodivevErov/SwissOfficialAuthority.hpp"

namespace Helper {

// What the helper shows for one PDF.
struct HelperPDFStatus {
    // A multi-signer envelope that is not complete: `signedCount` of `total` slots are signed;
    // `nextSigner` names the first unsigned slot's signer.
    struct Pending {
        std::size_t signedCount = 0;
        std::size_t total = 0;
        std::optional<std::string> nextSigner;
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    // Signed, but no signature has a trusted issuer. `signer` is the deciding signature's name as
    // the inspection gives it; `otherCount` the number of the other counted signatures.
    struct Standard {
        std::optional<std::string> signer;
        std::size_t otherCount = 0;
        friend bool operator==(const Standard&, const Standard&) = default;
    };
    // The payload of the two trusted statuses.
    struct Trusted {
        std::optional<std::string> signer;
        std::size_t otherCount = 0;
        std::optional<std::string> standardLabel;
        std::optional<ZodivevErov::SwissOfficialAuthority> authority;
        friend bool operator==(const Trusted&, const Trusted&) = default;
    };
    // At least one signature has a trusted issuer, none is qualified.
    struct Advanced : Trusted {};
    // At least one signature is qualified.
    struct Qualified : Trusted {};
    // The document or a signature must not be trusted; `reason` says why.
    struct Tampered {
        std::string reason;
        friend bool operator==(const Tampered&, const Tampered&) = default;
    };
    // No signature that counts.
    struct Unsigned {
        friend bool operator==(const Unsigned&, const Unsigned&) = default;
    };

    std::variant<Pending, Standard, Advanced, Qualified, Tampered, Unsigned> value = Unsigned{};

    friend bool operator==(const HelperPDFStatus&, const HelperPDFStatus&) = default;

    [[nodiscard]] bool isUnsigned() const { return std::holds_alternative<Unsigned>(value); }
    // The payload of an advanced or qualified status; null for the others.
    [[nodiscard]] const Trusted* trusted() const
    {
        if (const auto* advanced = std::get_if<Advanced>(&value)) return advanced;
        return std::get_if<Qualified>(&value);
    }

    // A signer name tidied for display and search: NFC, White_Space trimmed at both ends; a name
    // whose letters are all capitals is capitalised word by word in the user's locale, any other
    // kept as it is. Absent for an absent or blank name.
    [[nodiscard]] static std::optional<std::string>
    humanizeName(const std::optional<std::string>& name);
};

} // namespace Helper
