/*
 * Draws PDF files in a forked child process, so that a crash or a hang in poppler costs one file
 * and not the caller. render sends a size, the bytes and a scale over one pipe; serve, in the
 * child, answers over another with a status, a length and the serialized pages, screen before
 * print. Both sides exchange raw values in the machine's own layout, so they must keep the same
 * order and types. After a failed exchange or a fixed number of files, stop ends the child and the
 * next render starts another.
 */
#include "PopplerProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Sanitizer.hpp"

namespace RenderOracle {

namespace {

using Platform::PDFPages::Medium;
using Platform::PDFPages::RenderedPage;
using Pages = std::vector<RenderedPage>;

constexpr std::int32_t drawnStatus = 0;
constexpr std::int32_t notOpenedStatus = 3;
// The renderer process is replaced after this many files, so that what poppler keeps between
// documents cannot grow without bound.
constexpr int filesPerRenderer = 400;

// Pages in the child's wire form: count, then each page's size in points, its pixel width and
// height (0 without image) and its pixels.
void appendRaw(std::string& out, const void* data, std::size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

// WireReader::pages reads these fields back in this order. A page without an image takes 8 + 8 + 4
// + 4 = 24 bytes, and an image of 2 × 3 pixels adds 6 × 4 = 24 more.
void serialize(std::string& out, const Pages& pages)
{
    const std::uint64_t count = pages.size();
    appendRaw(out, &count, sizeof count);
    for (const auto& page : pages) {
        appendRaw(out, &page.size.width, sizeof(double));
        appendRaw(out, &page.size.height, sizeof(double));
        const std::int32_t width = page.image ? page.image->width() : 0;
        const std::int32_t height = page.image ? page.image->height() : 0;
        appendRaw(out, &width, sizeof width);
        appendRaw(out, &height, sizeof height);
        if (page.image) appendRaw(out, page.image->data(), page.image->pixels().size_bytes());
    }
}

// Refers to the data without copying it, so the string must outlive the reader. at_ does not pass
// data_.size(), which keeps the subtractions below from wrapping.
class WireReader {
public:
    explicit WireReader(const std::string& data) : data_(data) {}
    template <typename T> bool read(T& value)
    {
        if (data_.size() - at_ < sizeof(T)) return false;
        // Copied because a value may lie unaligned: after the count and a page with one pixel, the
        // next page's width starts at 8 + 24 + 4 = 36, not a multiple of 8.
        std::memcpy(&value, data_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    // Reads one medium's list and leaves at_ behind it, so a second call gets the next list.
    std::optional<Pages> pages()
    {
        std::uint64_t count = 0;
        if (!read(count) || count > 100000) return std::nullopt;
        Pages pages;
        for (std::uint64_t index = 0; index < count; ++index) {
            RenderedPage page;
            std::int32_t width = 0;
            std::int32_t height = 0;
            if (!read(page.size.width) || !read(page.size.height) || !read(width) ||
                !read(height) || width < 0 || height < 0)
                return std::nullopt;
            const auto pixels = std::size_t(width) * std::size_t(height);
            if (pixels > 0) {
                // Checked before the allocation, so that a size larger than the data left does not
                // reserve memory.
                if ((data_.size() - at_) / 4 < pixels) return std::nullopt;
                std::vector<std::uint32_t> values(pixels);
                std::memcpy(values.data(), data_.data() + at_, pixels * 4);
                at_ += pixels * 4;
                page.image = ZodivevErov::Image::make(width, height, std::move(values));
            }
            pages.push_back(std::move(page));
        }
        return pages;
    }

private:
    const std::string& data_;
    std::size_t at_ = 0;
};

// Moves all `size` bytes through read or write, past short and interrupted calls.
template <typename Byte, typename Call> bool whole(Call call, int fd, Byte* data, std::size_t size)
{
    // A size of 0 succeeds without a call, which lets the empty answer for an unopened file
    // through. A read that gives 0 means the other end is closed, and fails.
    while (size > 0) {
        const auto done = call(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool readExact(int fd, void* data, std::size_t size)
{
    return whole(::read, fd, static_cast<char*>(data), size);
}

bool writeExact(int fd, const void* data, std::size_t size)
{
    return whole(::write, fd, static_cast<const char*>(data), size);
}

// The renderer process's loop: a file and a scale in, a status and both media's pages out,
// until its input ends. Each file gets the processor time and the wall-clock time of one
// renderer run; past either the process dies and the case is skipped.
[[noreturn]] void serve(int requests, int replies, PopplerProcess::Limits limits)
{
    // poppler reports every syntax error of a hostile file on standard error.
    if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, 2);
    for (;;) {
        std::uint64_t size = 0;
        double scale = 0;
        // End of input is the normal way out, once the parent closes its end. _exit skips the exit
        // handlers and the stream buffers that fork copied from the parent.
        if (!readExact(requests, &size, sizeof size) || size > (std::uint64_t{1} << 31)) ::_exit(0);
        Bytes pdf(size);
        if (!readExact(requests, pdf.data(), pdf.size()) ||
            !readExact(requests, &scale, sizeof scale))
            ::_exit(0);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
        // RLIMIT_CPU counts from the start of the process, so the allowance is added to what
        // earlier files used: 12 s used and 10 s allowed give a limit of 22 s. The hard limit is
        // set to infinity because the soft one has to rise again for the next file.
        const rlimit processor{used + static_cast<rlim_t>(limits.processorTime.count()),
                               RLIM_INFINITY};
        ::setrlimit(RLIMIT_CPU, &processor);
        ::alarm(static_cast<unsigned>(limits.wallClock.count()));
        std::int32_t status = drawnStatus;
        std::string out;
        for (const auto medium : {Medium::screen, Medium::print}) {
            const auto pages = Platform::PDFPages::renderPages(pdf, scale, medium);
            if (!pages) {
                status = notOpenedStatus;
                out.clear();
                break;
            }
            serialize(out, *pages);
        }
        ::alarm(0);
        // The alarm is cancelled by now; left running, it could end the process while it waits for
        // the next file.
        const std::uint64_t length = out.size();
        if (!writeExact(replies, &status, sizeof status) ||
            !writeExact(replies, &length, sizeof length) ||
            !writeExact(replies, out.data(), out.size()))
            ::_exit(0);
    }
}

} // namespace

View PopplerProcess::render(const Bytes& pdf, double scale)
{
    View view;
    if (!running() && !start()) {
        view.failure = "no renderer process";
        return view;
    }
    const std::uint64_t size = pdf.size();
    std::int32_t status = 0;
    std::uint64_t length = 0;
    std::string data;
    // One deadline for the whole answer, so the receives below share the time instead of starting
    // it anew.
    const auto deadline = std::chrono::steady_clock::now() + limits_.wallClock;
    const bool sent = writeExact(requests_, &size, sizeof size) &&
                      writeExact(requests_, pdf.data(), pdf.size()) &&
                      writeExact(requests_, &scale, sizeof scale);
    bool answered = sent && receive(&status, sizeof status, deadline) &&
                    receive(&length, sizeof length, deadline) && length < (std::uint64_t{1} << 34);
    if (answered) {
        data.resize(length);
        answered = receive(data.data(), length, deadline);
    }
    // The pipes may still hold part of this exchange, which would be mixed up with the next
    // file's, so the process is given up.
    if (!answered) {
        view.failure = "poppler " + stop();
        return view;
    }
    if (++served_ >= filesPerRenderer) (void)stop();
    if (status == notOpenedStatus) {
        view.outcome = View::Outcome::notOpened;
        return view;
    }
    WireReader reader(data);
    for (int medium = 0; medium < 2; ++medium) {
        auto pages = reader.pages();
        if (!pages) {
            view.failure = "poppler's pages did not arrive whole";
            return view;
        }
        view.media.push_back(std::move(*pages));
    }
    view.outcome = View::Outcome::drawn;
    return view;
}

bool PopplerProcess::start()
{
    // A renderer that dies while it is handed a file must not take this process along.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these ends out of programs started with exec; a copy held there could keep
    // the child from seeing the end of its input.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // AddressSanitizer reserves a huge range of addresses for its shadow memory, which this
        // limit would refuse.
        if (!Platform::addressSanitized) {
            const rlimit limit{limits_.addressSpace, limits_.addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        serve(toChild[0], fromChild[1], limits_);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are closed above: if the parent kept the reply pipe's write end open, read
    // would not report the end when the child dies.
    requests_ = toChild[1];
    replies_ = fromChild[0];
    served_ = 0;
    // Tested after the pipe ends are stored, so that stop can close them when fork fails.
    if (child_ < 0) {
        (void)stop();
        return false;
    }
    return true;
}

std::string PopplerProcess::stop()
{
    if (requests_ >= 0) ::close(requests_);
    if (replies_ >= 0) ::close(replies_);
    requests_ = replies_ = -1;
    // Passed to kill, -1 would signal every process this one may signal, and 0 its own process
    // group.
    if (child_ <= 0) return "";
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    // SIGKILL does not change the status of a process that has already ended, so another signal
    // here is the one that ended it, such as SIGALRM from the alarm in serve.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        return WTERMSIG(status) == SIGALRM ? "still running after its time limit"
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
    return WIFSIGNALED(status) ? "timed out" : "ended";
}

bool PopplerProcess::receive(void* data, std::size_t size,
                             std::chrono::steady_clock::time_point deadline)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{replies_, POLLIN, 0};
        // A negative timeout would make poll wait without end, so the time left is tested first.
        // Less than a millisecond is cut to 0 and counts as none.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const auto got = ::read(replies_, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace RenderOracle
