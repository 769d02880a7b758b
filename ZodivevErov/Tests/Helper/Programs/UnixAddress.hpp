#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

// The address of a Unix socket at a path, or at an abstract name given with a leading '@' for
// its leading zero byte, and its length; absent for a name too long for the address.
struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    [[nodiscard]] static std::optional<UnixAddress> of(std::string_view name)
    {
        UnixAddress result;
        if (name.size() >= sizeof result.address.sun_path) return std::nullopt;
        result.address.sun_family = AF_UNIX;
        std::memcpy(result.address.sun_path, name.data(), name.size());
        if (name.starts_with('@')) result.address.sun_path[0] = '\0';
        result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        return result;
    }

    [[nodiscard]] const sockaddr* get() const
    {
        return reinterpret_cast<const sockaddr*>(&address);
    }
};
