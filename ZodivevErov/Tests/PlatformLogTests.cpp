/*
 * Checks what the logger sends to the systemd journal by listening in the journal's place.
 * FakeJournal binds a datagram socket at the well-known path, the test logs one line through
 * SigningDiagnostics, and receive() picks out the datagram carrying it, which lines() splits into
 * fields. The socket must be bound before the line is logged, or nobody would get it. The test
 * skips where it lacks root or a journal already owns the path, and a second test covers the case
 * without a listener.
 */
#include "Platform/Log.hpp"
#include "ZodivevErov/SigningDiagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr const char* journalDirectory = "/run/systemd/journal";
constexpr const char* journalSocket = "/run/systemd/journal/socket";

// Stands in for journald where none runs: a datagram socket at the path libsystemd sends to,
// with the directories it had to create, all removed again when it ends.
class FakeJournal {
public:
    // Empty when the socket could not be set up; `why` then says so.
    bool open(std::string& why)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        // Walks up from the journal directory to the first one that exists, inserting at the
        // front, so parents are created before their children.
        for (fs::path dir = journalDirectory; !fs::exists(dir, error); dir = dir.parent_path())
            created_.insert(created_.begin(), dir);
        for (const auto& dir : created_) {
            if (!fs::create_directory(dir, error)) {
                why = "cannot create " + dir.string();
                return false;
            }
        }
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 bytes are copied, so the path stays
        // terminated.
        std::strncpy(address.sun_path, journalSocket, sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            why = std::string("cannot bind the journal socket: ") + std::strerror(errno);
            return false;
        }
        // Set only after a successful bind, so the destructor never unlinks a socket that belongs
        // to someone else.
        bound_ = true;
        // Keeps receive() from blocking forever when nothing arrives: each wait gives up after 5
        // seconds.
        const timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return true;
    }

    // The next datagram whose MESSAGE field is `message`; empty after a time-out.
    std::string receive(std::string_view message) const
    {
        // The journal protocol writes a value without line breaks as NAME=value and a newline. A
        // message containing a newline would be sent in another form and not be found here.
        const std::string wanted = "MESSAGE=" + std::string(message) + "\n";
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) return {};
            std::string datagram(buffer.data(), static_cast<std::size_t>(got));
            // Datagrams from other programs may arrive too, as they use the same path; they are
            // dropped and the wait goes on.
            if (datagram.find(wanted) != std::string::npos) return datagram;
        }
    }

    ~FakeJournal()
    {
        if (fd_ >= 0) ::close(fd_);
        if (bound_) ::unlink(journalSocket);
        // Children go first, the reverse of creation, because rmdir removes only empty
        // directories.
        for (auto dir = created_.rbegin(); dir != created_.rend(); ++dir)
            ::rmdir(dir->c_str());
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::filesystem::path> created_;
};

std::vector<std::string> lines(const std::string& datagram)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Text after the last newline is left out; each field of interest ends with one.
    for (auto end = datagram.find('\n'); end != std::string::npos;
         start = end + 1, end = datagram.find('\n', start))
        out.push_back(datagram.substr(start, end - start));
    return out;
}

} // namespace

TEST(PlatformLog, WritesTheChannelFieldsAndTheMessageBytesAsGiven)
{
    if (::geteuid() != 0) GTEST_SKIP() << "binding the journal socket needs root";
    if (std::filesystem::exists(journalSocket)) GTEST_SKIP() << "journald owns the socket";
    FakeJournal journal;
    std::string why;
    if (!journal.open(why)) GTEST_SKIP() << why;

    // "%" and NUL bytes are message text, not format or terminator.
    using namespace std::string_literals;
    // The s suffix keeps the text beyond the NUL, where a plain literal would stop. The process id
    // makes the message distinct from other log lines.
    const std::string message = "seal: 100% done %s\0tail "s + std::to_string(::getpid());
    ZodivevErov::SigningDiagnostics::log(message);
    const auto datagram = journal.receive(message);
    ASSERT_FALSE(datagram.empty()) << "no datagram carried the message";
    const auto fields = lines(datagram);
    // Priority 5 is syslog's notice level.
    for (const char* expected : {"PRIORITY=5", "SYSLOG_IDENTIFIER=com.norvel.norvel-sign",
                                 "SUBSYSTEM=com.norvel.norvel-sign", "CATEGORY=signing-core"}) {
        EXPECT_NE(std::find(fields.begin(), fields.end(), expected), fields.end()) << expected;
    }
    // The four fields above and MESSAGE, nothing else, so no source location is sent along.
    EXPECT_EQ(fields.size(), 5u) << datagram;
}

TEST(PlatformLog, WithoutJournalTheLineIsDroppedSilently)
{
    if (std::filesystem::exists(journalSocket)) GTEST_SKIP() << "a journal is listening";
    const Platform::Log log("com.norvel.norvel-sign.test", "tests");
    // There is nothing to compare: the test passes if the call returns without crashing or
    // throwing.
    log.notice("nobody listens");
}
