#pragma once

#include <string>
#include <string_view>

// The system log over the systemd journal. Nothing outside Platform/ includes libsystemd
// headers.
namespace Platform {

// One channel of the journal: every entry carries the subsystem as SYSLOG_IDENTIFIER and
// SUBSYSTEM, and the category as CATEGORY, at priority notice (5).
class Log {
public:
    Log(std::string_view subsystem, std::string_view category);

    // Writes the message bytes exactly as given: no format is applied, so "%" and NUL bytes
    // are plain text, and nothing is redacted. Without a journal (a container without journald)
    // the entry is dropped silently.
    void notice(std::string_view message) const noexcept;

private:
    std::string identifierField_;
    std::string subsystemField_;
    std::string categoryField_;
};

} // namespace Platform
