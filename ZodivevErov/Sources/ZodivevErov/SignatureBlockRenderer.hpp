#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/SignatureInkColor.hpp"
#include "ZodivevErov/SignatureStroke.hpp"

namespace ZodivevErov {

// The visible signature block: one transparent image holding the signer's ink, place and date,
// name, the kind of signature with a certificate seal (and a flag and a TEST badge where they
// apply) and, where the field is large enough, a verification panel with a QR code and the sign
// icon. Every size derives from the image's pixel size. Stateless; any thread.
struct SignatureBlockRenderer {
    struct Meta {
        // `location` loses Unicode white space at both ends; an empty result is absent. The other
        // fields are kept as given.
        Meta(std::optional<std::string> type, std::optional<std::string> jurisdiction,
             std::string name, std::string date, std::optional<std::string> location);

        // The label of the signature's kind; absent shows "Electronic Signature".
        [[nodiscard]] const std::optional<std::string>& type() const noexcept { return type_; }
        // The signature's regime: picks the flag and the TEST badge.
        [[nodiscard]] const std::optional<std::string>& jurisdiction() const noexcept
        {
            return jurisdiction_;
        }
        [[nodiscard]] const std::string& name() const noexcept { return name_; }
        // Shown as it stands.
        [[nodiscard]] const std::string& date() const noexcept { return date_; }
        [[nodiscard]] const std::optional<std::string>& location() const noexcept
        {
            return location_;
        }

        friend bool operator==(const Meta&, const Meta&) = default;

    private:
        std::optional<std::string> type_;
        std::optional<std::string> jurisdiction_;
        std::string name_;
        std::string date_;
        std::optional<std::string> location_;
    };

    struct Options {
        bool showQRCode = true;
        bool showIcon = true;
        // The signature field's size in points; absent: the pixel size divided by 3.
        std::optional<Size> fieldPointSize;

        // The value with every default (`Options.default`; `default` is a C++ keyword).
        [[nodiscard]] static Options makeDefault() { return Options{}; }

        friend bool operator==(const Options&, const Options&) = default;
    };

    enum class VerificationTagMode { qrAndIcon, qrOnly, iconOnly, noTag };

    // The address the QR code holds: the verification service's base address (a build setting)
    // followed by "/v".
    [[nodiscard]] static std::string_view validatorURL() noexcept;

    // The block with the stroke drawn as its ink (none for an empty stroke). Absent for a size
    // whose sides are not finite or round below 1 pixel, or a bitmap that cannot be made.
    [[nodiscard]] static std::optional<Image> render(const SignatureStroke& stroke,
                                                     const Meta& meta, Size size,
                                                     SignatureInkColor inkColor,
                                                     const Options& options);
    // The block with the given ink image, or without ink.
    [[nodiscard]] static std::optional<Image> render(const std::optional<Image>& inkImage,
                                                     const Meta& meta, Size size,
                                                     const Options& options);

    // Which tags the panel shows for a field of `fieldPointSize` (or a third of the pixel size).
    [[nodiscard]] static VerificationTagMode resolvedTagMode(const Options& options,
                                                             Size fallbackPixelSize);
};

} // namespace ZodivevErov
