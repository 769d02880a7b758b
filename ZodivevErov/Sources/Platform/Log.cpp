#include "Platform/Log.hpp"

#include <array>
#include <string>

#include <sys/uio.h>
// The entry carries our fields alone, not the source location of this file.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace Platform {

namespace {

iovec field(std::string_view text)
{
    return {const_cast<char*>(text.data()), text.size()};
}

} // namespace

Log::Log(std::string_view subsystem, std::string_view category)
    : identifierField_("SYSLOG_IDENTIFIER=" + std::string(subsystem)),
      subsystemField_("SUBSYSTEM=" + std::string(subsystem)),
      categoryField_("CATEGORY=" + std::string(category))
{
}

void Log::notice(std::string_view message) const noexcept
{
    try {
        const std::string messageField = "MESSAGE=" + std::string(message);
        const std::array<iovec, 5> fields = {
            field(messageField),    field("PRIORITY=5"),   field(identifierField_),
            field(subsystemField_), field(categoryField_),
        };
        // The journal's failure is not the caller's: a log line never ends an operation.
        (void)sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
    } catch (...) {
        // Only the copy of the message can fail (out of memory); the line is dropped.
    }
}

} // namespace Platform
