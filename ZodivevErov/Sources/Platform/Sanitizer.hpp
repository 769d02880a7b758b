#pragma once

// Whether this build runs under AddressSanitizer, which reserves terabytes of address space at
// start: a limit on a process's address space cannot be set there.
namespace Platform {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif
#else
inline constexpr bool addressSanitized = false;
#endif

} // namespace Platform
