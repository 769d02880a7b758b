#include "Witness.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Process.hpp"
#include "Platform/Sanitizer.hpp"
#include "Support/SharedData.hpp"

namespace RenderOracle {

namespace {

using Platform::PDFPages::Medium;
using Platform::PDFPages::RenderedPage;
using Pages = std::vector<RenderedPage>;

constexpr std::int32_t drawnStatus = 0;
constexpr std::int32_t notOpenedStatus = 3;
// What a renderer may use, as the helper's icon renderer: a crash, a hang or a blow-up of
// memory skips the case.
constexpr auto wallClock = std::chrono::seconds(20);
constexpr auto processorTime = std::chrono::seconds(10);
constexpr std::uint64_t addressSpace = std::uint64_t{2} << 30;
// The renderer process is replaced after this many files, so that what poppler keeps between
// documents cannot grow without bound.
constexpr int filesPerRenderer = 400;

// Pages in the child's wire form: count, then each page's size in points, its pixel width and
// height (0 without image) and its pixels.
void appendRaw(std::string& out, const void* data, std::size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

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

class WireReader {
public:
    explicit WireReader(const std::string& data) : data_(data) {}
    template <typename T> bool read(T& value)
    {
        if (data_.size() - at_ < sizeof(T)) return false;
        std::memcpy(&value, data_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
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

bool readExact(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const auto got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeExact(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The renderer process's loop: a file and a scale in, a status and both media's pages out,
// until its input ends. Each file gets the processor time and the wall-clock time of one
// renderer run; past either the process dies and the case is skipped.
[[noreturn]] void serve(int requests, int replies)
{
    // poppler reports every syntax error of a hostile file on standard error.
    if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, 2);
    for (;;) {
        std::uint64_t size = 0;
        double scale = 0;
        if (!readExact(requests, &size, sizeof size) || size > (std::uint64_t{1} << 31)) ::_exit(0);
        Bytes pdf(size);
        if (!readExact(requests, pdf.data(), pdf.size()) ||
            !readExact(requests, &scale, sizeof scale))
            ::_exit(0);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
        const rlimit processor{used + static_cast<rlim_t>(processorTime.count()), RLIM_INFINITY};
        ::setrlimit(RLIMIT_CPU, &processor);
        ::alarm(static_cast<unsigned>(wallClock.count()));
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
        const std::uint64_t length = out.size();
        if (!writeExact(replies, &status, sizeof status) ||
            !writeExact(replies, &length, sizeof length) ||
            !writeExact(replies, out.data(), out.size()))
            ::_exit(0);
    }
}

// One long-lived renderer process, started on demand and replaced when it dies.
class Renderer {
public:
    ~Renderer() { stop(); }

    View render(const Bytes& pdf, double scale)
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
        const auto deadline = std::chrono::steady_clock::now() + wallClock;
        const bool answered = writeExact(requests_, &size, sizeof size) &&
                              writeExact(requests_, pdf.data(), pdf.size()) &&
                              writeExact(requests_, &scale, sizeof scale) &&
                              receive(&status, sizeof status, deadline) &&
                              receive(&length, sizeof length, deadline) && length < (1ULL << 34) &&
                              (data.resize(length), receive(data.data(), length, deadline));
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

private:
    [[nodiscard]] bool running() const { return child_ > 0; }

    bool start()
    {
        // A renderer that dies while it is handed a file must not take this process along.
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2];
        int fromChild[2];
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
            if (!Platform::addressSanitized) {
                const rlimit limit{addressSpace, addressSpace};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            serve(toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        requests_ = toChild[1];
        replies_ = fromChild[0];
        served_ = 0;
        if (child_ < 0) {
            (void)stop();
            return false;
        }
        return true;
    }

    // Ends the process; says how it ended ("ended by signal 11").
    std::string stop()
    {
        if (requests_ >= 0) ::close(requests_);
        if (replies_ >= 0) ::close(replies_);
        requests_ = replies_ = -1;
        if (child_ <= 0) return "";
        ::kill(child_, SIGKILL);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
            return WTERMSIG(status) == SIGALRM
                       ? "still running after its time limit"
                       : "ended by signal " + std::to_string(WTERMSIG(status));
        return WIFSIGNALED(status) ? "timed out" : "ended";
    }

    bool receive(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline)
    {
        auto* at = static_cast<char*>(data);
        while (size > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{replies_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const auto got = ::read(replies_, at, size);
            if (got <= 0) return false;
            at += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    pid_t child_ = -1;
    int requests_ = -1;
    int replies_ = -1;
    int served_ = 0;
};

std::optional<std::filesystem::path> mutoolPath()
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / "mutool";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A binary PNM (P6) as mutool writes it, on white: absent for anything else.
std::optional<ZodivevErov::Image> readPNM(const Bytes& file)
{
    std::size_t at = 0;
    const auto token = [&]() -> std::string {
        while (at < file.size() && std::isspace(file[at]))
            ++at;
        std::string word;
        while (at < file.size() && !std::isspace(file[at]))
            word.push_back(static_cast<char>(file[at++]));
        return word;
    };
    if (token() != "P6") return std::nullopt;
    const int width = std::atoi(token().c_str());
    const int height = std::atoi(token().c_str());
    if (token() != "255" || width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return std::nullopt;
    ++at;
    const auto count = std::size_t(width) * std::size_t(height);
    if (file.size() - at < count * 3) return std::nullopt;
    std::vector<std::uint32_t> pixels(count);
    for (std::size_t k = 0; k < count; ++k, at += 3)
        pixels[k] = 0xFF000000U | std::uint32_t(file[at]) << 16 | std::uint32_t(file[at + 1]) << 8 |
                    file[at + 2];
    return ZodivevErov::Image::make(width, height, std::move(pixels));
}

// Pixel bounds of the masks on one page, each widened by a pixel for antialiasing.
bool masked(const std::vector<Mask>& masks, std::size_t page, double scale, int x, int y)
{
    for (const auto& mask : masks) {
        if (mask.page != page) continue;
        const double left = std::floor(mask.rect.x * scale) - 1;
        const double top = std::floor(mask.rect.y * scale) - 1;
        const double right = std::ceil((mask.rect.x + mask.rect.width) * scale) + 1;
        const double bottom = std::ceil((mask.rect.y + mask.rect.height) * scale) + 1;
        if (x >= left && x < right && y >= top && y < bottom) return true;
    }
    return false;
}

std::optional<std::string> pageDifference(const RenderedPage& a, const RenderedPage& b,
                                          std::size_t page, double scale,
                                          const std::vector<Mask>& masks)
{
    if (a.size != b.size) return "size";
    if (a.image.has_value() != b.image.has_value()) return "drawn or not";
    if (!a.image) return std::nullopt;
    if (a.image->width() != b.image->width() || a.image->height() != b.image->height())
        return "pixel size";
    std::size_t differing = 0;
    for (int y = 0; y < a.image->height(); ++y) {
        for (int x = 0; x < a.image->width(); ++x) {
            if (a.image->pixel(x, y) != b.image->pixel(x, y) && !masked(masks, page, scale, x, y))
                ++differing;
        }
    }
    if (differing == 0) return std::nullopt;
    return std::to_string(differing) + " pixels";
}

} // namespace

View popplerView(const Bytes& pdf, double scale)
{
    static Renderer renderer;
    return renderer.render(pdf, scale);
}

bool haveMutool()
{
    static const bool found = mutoolPath().has_value();
    return found;
}

View mupdfView(const Bytes& pdf, double scale)
{
    View view;
    static const auto program = mutoolPath();
    if (!program) {
        view.failure = "mutool not installed";
        return view;
    }
    const TestSupport::TemporaryDirectory folder;
    TestSupport::writeFile(folder.path() / "file.pdf", pdf);
    Platform::Process::Limits limits;
    if (!Platform::addressSanitized) limits.addressSpace = addressSpace;
    limits.processorTime = processorTime;
    limits.deadline = wallClock;
    const auto dpi = std::to_string(static_cast<int>(std::lround(scale * 72)));
    const auto run = Platform::Process::runLimited(
        *program,
        {"draw", "-q", "-r", dpi, "-c", "rgb", "-F", "pnm", "-o",
         (folder.path() / "page%d.pnm").string(), (folder.path() / "file.pdf").string()},
        limits);
    if (run.ending != Platform::Process::LimitedRun::Ending::exited) {
        view.failure = "mutool " + run.description();
        return view;
    }
    std::vector<RenderedPage> pages;
    for (int number = 1;; ++number) {
        const auto path = folder.path() / ("page" + std::to_string(number) + ".pnm");
        if (!std::filesystem::exists(path)) break;
        RenderedPage page;
        page.image = readPNM(TestSupport::readFile(path));
        if (page.image) page.size = {double(page.image->width()), double(page.image->height())};
        pages.push_back(std::move(page));
    }
    if (run.code != 0 && pages.empty()) {
        view.outcome = View::Outcome::notOpened;
        return view;
    }
    view.media.push_back(std::move(pages));
    view.outcome = View::Outcome::drawn;
    return view;
}

std::optional<std::string> difference(const View& signedView, const View& wholeView, double scale,
                                      const std::vector<Mask>& masks)
{
    static const std::array<const char*, 2> names{"on screen", "in print"};
    for (std::size_t medium = 0; medium < wholeView.media.size(); ++medium) {
        const auto& before = signedView.media.at(medium);
        const auto& after = wholeView.media[medium];
        const std::string where = wholeView.media.size() == 1 ? "" : names.at(medium);
        if (before.size() != after.size()) {
            return "page count " + std::to_string(before.size()) + ", then " +
                   std::to_string(after.size());
        }
        for (std::size_t page = 0; page < after.size(); ++page) {
            if (const auto found = pageDifference(before[page], after[page], page, scale, masks))
                return "page " + std::to_string(page + 1) + " " + where + ": " + *found;
        }
    }
    return std::nullopt;
}

} // namespace RenderOracle
