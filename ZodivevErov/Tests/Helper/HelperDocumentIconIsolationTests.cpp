/*
 * Checks how the parent side of icon rendering treats the child it starts: which output it takes
 * as an icon, which endings count as interrupted, and what the child can reach. The fixture's
 * tests hand shell scripts to renderDocumentIcon in the renderer's place, so that each ending is
 * produced on purpose, and then look at the result and the log. The limits and confinement tests
 * go one layer lower: they give the renderer's limits to runLimited and compare what the child
 * prints. The socket helpers and probeReport serve the confinement tests, which first show that a
 * target can be reached without confinement.
 */
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Helper/HelperRendererLog.hpp"
#include "Helper/Programs/UnixAddress.hpp"
#include "Platform/Files.hpp"
#include "Platform/PNG.hpp"
#include "Platform/Process.hpp"
#include "Platform/ProcessConfinement.hpp"
#include "Platform/Sanitizer.hpp"
#include "Support/GuardedChild.hpp"
#include "Support/SharedData.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace Renderer = Helper::HelperDocumentIconRenderer;
using Helper::HelperPDFStatus;
using Helper::HelperPDFScanner::FileMetadata;
using ZodivevErov::Image;

// Scripts, PNG files and marker files of one test share a temporary folder. GoogleTest makes a new
// fixture object for each test, so no test sees the files of another.
class HelperDocumentIconIsolation : public testing::Test {
protected:
    // A shell script standing in for the renderer.
    [[nodiscard]] std::filesystem::path fakeRenderer(const std::string& name,
                                                     const std::string& body) const
    {
        // A second script of the same name replaces the first, which the failure table relies on
        // for its rows.
        const auto path = folder_.path() / name;
        // The stream is a temporary that closes at the end of this statement. Linux refuses to
        // execute a file that is still open for writing (ETXTBSY), so a named stream living on
        // would make the run fail.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // A PNG of that size written to a file for a fake renderer to print.
    [[nodiscard]] std::string pngFile(int width, int height) const
    {
        // One opaque colour fills the image, so any pixel read back from the icon must be
        // 0xFF336699. Converting width first makes the multiplication run in std::size_t instead
        // of int.
        const auto image = Image::make(
            width, height, std::vector<std::uint32_t>(std::size_t(width) * height, 0xFF336699));
        const auto path = folder_.path() / (std::to_string(width) + "x" + std::to_string(height));
        TestSupport::writeFile(path, *Platform::encodePNG(*image));
        // Quoted for the shell: callers paste the result into a script and must not open it as a
        // path.
        return TestSupport::quoted(path);
    }

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

private:
    TestSupport::TemporaryDirectory folder_;
};

// Reaches the renderer's command line as its last two arguments, "qualified" and "ZH".
const HelperPDFStatus qualifiedZurich{HelperPDFStatus::Qualified{
    {.authority =
         ZodivevErov::SwissOfficialAuthority{.coatOfArms = ZodivevErov::SwissCoatOfArms::zh}}}};

// A failure that the file would cause again is final; one that says nothing of the file (the
// helper's deadline on a busy login, a signal from outside, no program to run) is worth another
// try.
TEST_F(HelperDocumentIconIsolation, AnyFailureOfTheRendererGivesNoIconAndOneLogLine)
{
    using namespace std::chrono_literals;
    const std::string square = pngFile(512, 512);
    // SEGV, ABRT and spent processor time count against the file, while KILL, TERM, HUP and INT
    // count as interruptions. The 511 x 512 row prints a valid PNG that is merely not the 512
    // square asked for, and the exit 3 row shows that a good picture does not outweigh a bad exit
    // code.
    const struct {
        const char* name;
        std::string script;
        bool interrupted;
        std::chrono::seconds processorTime = 10s;
        // Long enough for a busy machine, but for the row that meets it.
        std::chrono::milliseconds deadline = 10s;
    } rows[] = {
        {"crash", "kill -SEGV $$", false},
        {"abort", "kill -ABRT $$", false},
        {"past its processor time", "while :; do :; done", false, 1s},
        {"5 MiB of output", "exec head -c 5242880 /dev/zero", false},
        {"511 x 512 PNG", "exec cat " + pngFile(511, 512), false},
        {"non-zero exit after a good PNG", "cat " + square + "; exit 3", false},
        {"no PNG", "echo drawn", false},
        {"sleep past the deadline", "exec sleep 30", true, 10s, 200ms},
        {"killed", "kill -KILL $$", true},
        {"terminated", "kill -TERM $$", true},
        {"hung up", "kill -HUP $$", true},
        {"interrupted", "kill -INT $$", true},
        {"a missing program", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty script writes no file, so the path names nothing and the run fails at starting
        // the program.
        const auto program =
            row.script.empty() ? folder() / "missing" : fakeRenderer("renderer", row.script);
        // Only the two times differ from the real limits. The endless loop gets 1 s of processor
        // time against a 10 s deadline, so the processor limit strikes first; the sleeping script
        // uses next to no processor time and meets its 200 ms deadline instead.
        auto limits = Renderer::rendererLimits();
        limits.processorTime = row.processorTime;
        limits.deadline = row.deadline;
        // Made anew before each run, so that the count of one line below belongs to this row
        // alone.
        const RendererLog log;
        const auto rendered = Renderer::renderDocumentIcon("/tmp/a.pdf", {100, 1, 2},
                                                           qualifiedZurich, 512, program, limits);
        EXPECT_FALSE(rendered.image);
        EXPECT_EQ(rendered.interrupted, row.interrupted);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(noChildLeft());
    }
}

TEST_F(HelperDocumentIconIsolation, TakesASquarePNGOfTheSizeAskedFor)
{
    const auto arguments = folder() / "arguments";
    // The script notes its arguments one to a line, then becomes cat and prints the PNG as its
    // output. Quoting "$@" keeps "Vertrag 1.pdf" a single argument despite its space.
    const auto program =
        fakeRenderer("renderer", "printf '%s\\n' \"$@\" > " + TestSupport::quoted(arguments) +
                                     "; exec cat " + pngFile(512, 512));
    const RendererLog log;
    const auto icon =
        Renderer::renderDocumentIcon("/tmp/Vertrag 1.pdf", {100, 1700000000, 7}, qualifiedZurich,
                                     512, program, Renderer::rendererLimits())
            .image;
    // Must be an ASSERT, because the next lines dereference the icon.
    ASSERT_TRUE(icon) << testing::PrintToString(log.lines());
    EXPECT_EQ(icon->width(), 512);
    EXPECT_EQ(icon->pixel(10, 10), 0xFF336699u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(noChildLeft());
    const auto written = TestSupport::readFile(arguments);
    // The order is path, size, modification seconds, nanoseconds, pixel size, status kind and coat
    // of arms. A renderer that reads its arguments by position depends on it.
    EXPECT_EQ(std::string(written.begin(), written.end()),
              "/tmp/Vertrag 1.pdf\n100\n1700000000\n7\n512\nqualified\nZH\n");
}

TEST_F(HelperDocumentIconIsolation, NothingToDrawIsAnAnswerNotAFailure)
{
    const auto quiet = fakeRenderer("renderer", "exit 0");
    // Leaves the file "ran" behind if it is ever started, which tells "not started" apart from
    // "started and printed nothing".
    const auto never = fakeRenderer("never", "touch " + TestSupport::quoted(folder() / "ran"));
    const RendererLog log;
    const auto quietRun = Renderer::renderDocumentIcon("/tmp/a.pdf", {100, 1, 2}, qualifiedZurich,
                                                       512, quiet, Renderer::rendererLimits());
    // A clean exit with empty output means there is nothing to draw, so trying again would be
    // pointless and interrupted stays false.
    EXPECT_FALSE(quietRun.image || quietRun.interrupted);
    EXPECT_FALSE(Renderer::renderDocumentIcon("/tmp/a.pdf", {100, 1, 2}, HelperPDFStatus{}, 512,
                                              never, Renderer::rendererLimits())
                     .image);
    EXPECT_FALSE(std::filesystem::exists(folder() / "ran")) << "an unsigned file has no icon";
    EXPECT_TRUE(log.lines().empty());
}

TEST(HelperDocumentIconLimits, TheRendererRunsUnderItsLimits)
{
    // The shell prints the limits it inherited, one to a line: address space in KiB, soft and hard
    // processor time in seconds, and core file size, where 0 means no core dump.
    const auto run = Platform::Process::runLimited(
        "/bin/sh", {"-c", "ulimit -v; ulimit -t; ulimit -H -t; ulimit -c"},
        Renderer::rendererLimits());
    ASSERT_TRUE(run.succeeded()) << run.description();
    // 1048576 KiB is 1 GiB. AddressSanitizer reserves far more address space than that for its
    // shadow memory, so a sanitized build has to run without this limit.
    const std::string addressSpace = Platform::addressSanitized ? "unlimited" : "1048576";
    // A second between the processor-time limits: the soft one ends the renderer by SIGXCPU.
    EXPECT_EQ(std::string(run.output.begin(), run.output.end()), addressSpace + "\n10\n11\n0\n");
}

TEST(HelperDocumentIconLimits, TheRendererSeesOnlyItsOutputAndNoOtherDescriptor)
{
    // A descriptor of ours without close-on-exec, as another library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // Three checks in one script: the listing shows the open descriptors, read fails at once when
    // standard input is empty, and "hidden" must stay out of the output because it goes to
    // standard error.
    const auto run = Platform::Process::runLimited(
        "/bin/sh", {"-c", "ls /proc/self/fd; read line || echo no input; echo hidden >&2"},
        Renderer::rendererLimits());
    ::close(leaked);
    ASSERT_TRUE(run.succeeded()) << run.description();
    // ls itself opens one more descriptor to read the folder.
    EXPECT_EQ(std::string(run.output.begin(), run.output.end()), "0\n1\n2\n3\nno input\n");
}

// A Unix socket listening while it lives.
class UnixListener {
public:
    // Throws if any step fails; a failed socket() shows up as a failed bind on the invalid
    // descriptor. Nobody calls accept, since the kernel completes a connection as long as the
    // backlog has room.
    explicit UnixListener(const std::string& name)
        : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const auto address = UnixAddress::of(name);
        if (!address || ::bind(descriptor_.get(), address->get(), address->length) != 0 ||
            ::listen(descriptor_.get(), 4) != 0)
            throw std::runtime_error("cannot listen at " + name);
    }

private:
    Platform::FileDescriptor descriptor_;
};

// The errno of connecting to the Unix socket of that name; 0 when it connects.
int connectionError(const std::string& name)
{
    const Platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = UnixAddress::of(name);
    // -1 is no errno value, so a failed setup cannot be mistaken for a refused connection.
    if (socket.get() < 0 || !address) return -1;
    // errno is read while the return value is formed, before the socket's destructor can change
    // it.
    return ::connect(socket.get(), address->get(), address->length) == 0 ? 0 : errno;
}

// The probe's "name=errno" pairs.
std::map<std::string, int> probeReport(const Platform::Process::LimitedRun& run)
{
    std::map<std::string, int> report;
    std::istringstream words(std::string(run.output.begin(), run.output.end()));
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        // "other=13" becomes the entry other with 13. A value that is not a number makes std::stoi
        // throw, which fails the test instead of dropping the pair.
        report[word.substr(0, equals)] = std::stoi(word.substr(equals + 1));
    }
    return report;
}

// A probe in the renderer's place, under the renderer's confinement for one input file: what
// a hostile PDF that took over the renderer could reach. The same probe run without the
// confinement shows that each thing it tries is there to be reached.
TEST(HelperDocumentIconLimits, TheRendererReachesOnlyItsInputAndItsOwnFontCache)
{
    const TestSupport::TemporaryDirectory folder;
    ScopedEnvironment environment;
    // Must be set before the runs, so that the font cache the probe tries to reach is the test's
    // own and not the user's.
    environment.set("XDG_CACHE_HOME", (folder.path() / "cache").string());
    const auto sharedFontCache = folder.path() / "cache" / "fontconfig";
    std::filesystem::create_directories(sharedFontCache);
    const auto input = folder.path() / "input.pdf";
    const auto other = folder.path() / "other.pdf";
    TestSupport::writeFile(input, ZodivevErov::Bytes(16, '%'));
    TestSupport::writeFile(other, ZodivevErov::Bytes(16, '%'));
    // A Unix socket path has to fit into 108 bytes on Linux, and the temporary folder's path
    // already takes some of them.
    const auto socketPath = folder.path() / "s";
    // Abstract names are shared by the whole network namespace; the process id keeps test runs at
    // the same time from colliding.
    const std::string abstractName = "@ze-confinement-probe-" + std::to_string(::getpid());
    const UnixListener pathListener(socketPath.string());
    const UnixListener abstractListener(abstractName);
    const std::vector<std::string> arguments{input.string(), other.string(), socketPath.string(),
                                             abstractName, sharedFontCache.string()};

    const auto unconfined =
        Platform::Process::runLimited(ZE_CONFINEMENT_PROBE, arguments, Renderer::rendererLimits());
    ASSERT_TRUE(unconfined.succeeded()) << unconfined.description();
    const auto reachable = probeReport(unconfined);
    // The control run: if one of these failed here, a refusal under confinement would prove
    // nothing.
    for (const char* name : {"other", "unix", "pair", "connect", "abstract", "signal", "shared"})
        EXPECT_EQ(reachable.at(name), 0) << name;

    // Built for this input alone, so "other" must be refused although it lies in the same folder
    // and holds the same bytes.
    const auto confined = Platform::Process::runLimited(
        ZE_CONFINEMENT_PROBE, arguments,
        Renderer::confinedRendererLimits(input.string(), ZE_CONFINEMENT_PROBE));
    ASSERT_TRUE(confined.succeeded()) << confined.description();
    const bool files = Platform::Process::canConfineFiles();
    const bool scopes =
        Platform::Process::detail::landlockVersion() >= Platform::Process::detail::scopingVersion;
    // The socket rows expect EACCES on every kernel, while the file and signal rows depend on
    // Landlock. With version 3, for instance, "other" gives EACCES but "signal" still gives 0.
    // Comparing whole maps also catches a missing or an additional pair.
    const std::map<std::string, int> expected{
        {"input", 0},
        {"other", files ? EACCES : 0},
        {"inet", EACCES},
        {"inet6", EACCES},
        {"unix", EACCES},
        {"pair", EACCES},
        {"connect", EACCES},
        {"abstract", EACCES},
        {"signal", scopes ? EPERM : 0},
        {"cache", 0},
        {"shared", files ? EACCES : 0},
    };
    EXPECT_EQ(probeReport(confined), expected);
    // Comes after the comparison, so an older kernel is still checked for what it does offer.
    if (!files || !scopes)
        GTEST_SKIP() << "the kernel offers Landlock version "
                     << Platform::Process::detail::landlockVersion()
                     << ", so the renderer may open any file (before 1) or signal any process of "
                        "the user (before 6)";
}

// Behind the socket filter, Landlock's scopes alone keep a confined program from an abstract
// Unix socket (a session bus may listen at one) and from signalling the processes of the user.
TEST(ProcessConfinement, LandlockScopesKeepAbstractSocketsAndSignalsInside)
{
    const long version = Platform::Process::detail::landlockVersion();
    if (version < Platform::Process::detail::scopingVersion)
        GTEST_SKIP() << "the kernel offers Landlock version " << version << ", without scopes";
    const std::string abstractName = "@ze-landlock-scope-" + std::to_string(::getpid());
    const UnixListener listener(abstractName);
    // Made once in the test process, but applied only inside the scoped children, since a Landlock
    // restriction cannot be lifted again.
    const Platform::FileDescriptor rules(Platform::Process::detail::landlockRules({}));
    ASSERT_GE(rules.get(), 0);

    const struct {
        const char* name;
        // Gives 0 or an errno, which the child passes on as its exit code. Signal 0 only asks
        // whether signalling is permitted and delivers nothing.
        std::function<int()> attempt;
    } rows[] = {
        {"connect to an abstract socket", [&] { return connectionError(abstractName); }},
        {"signal the parent", [] { return ::kill(::getppid(), 0) == 0 ? 0 : errno; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The unscoped run comes first and must succeed, showing that the scope causes the
        // refusal.
        for (const bool scoped : {false, true}) {
            const auto result = TestSupport::runGuarded(
                [&] {
                    // Without privileges the kernel accepts landlock_restrict_self only after
                    // no_new_privs is set, and otherwise answers EPERM. Returning 100 keeps such a
                    // failed setup from passing for the EPERM expected below.
                    if (scoped && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                   ::syscall(SYS_landlock_restrict_self, rules.get(), 0) != 0))
                        return 100;
                    return row.attempt();
                },
                {.wallClock = std::chrono::seconds(10)});
            ASSERT_EQ(result.kind, TestSupport::ChildResult::Kind::exited) << result.description();
            EXPECT_EQ(result.code, scoped ? EPERM : 0) << (scoped ? "scoped" : "unscoped");
        }
    }
}

TEST(HelperDocumentIconLimits, TheRendererGetsOnlyTheEnvironmentItNeeds)
{
    ScopedEnvironment environment;
    environment.set("LANG", "de_CH.UTF-8");
    environment.set("NORVEL_SECRET_TOKEN", "abc");
    const auto limits = Renderer::confinedRendererLimits("/tmp/a.pdf", "/usr/bin/env");
    // With no arguments, env prints its own environment, one variable to a line.
    const auto run = Platform::Process::runLimited("/usr/bin/env", {}, limits);
    ASSERT_TRUE(run.succeeded()) << run.description();
    const std::string variables(run.output.begin(), run.output.end());
    // The newline pins the whole value, while the two names below are searched without one, so
    // they must be absent whatever their value.
    EXPECT_NE(variables.find("LANG=de_CH.UTF-8\n"), std::string::npos) << variables;
    EXPECT_EQ(variables.find("NORVEL_SECRET_TOKEN"), std::string::npos) << variables;
    EXPECT_EQ(variables.find("PATH="), std::string::npos) << variables;
}

} // namespace
