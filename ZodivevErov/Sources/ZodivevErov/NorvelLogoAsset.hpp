#pragma once

#include <string_view>

// The application's picture assets, PNG files in standard base64 (generated: see
// NorvelLogoAsset.cpp).
namespace ZodivevErov::NorvelLogoAsset {

// The sign icon, 144 × 144 pixels, drawn in the signature block's verification panel.
extern const std::string_view signIconPngBase64;

// The application logo with its wordmark, 606 × 187 pixels. Nothing in the library draws it; it
// is offered to the host application.
extern const std::string_view pngBase64;

} // namespace ZodivevErov::NorvelLogoAsset
