/*
 * Gives tests their files, temporary folders and shell commands. Shared material is looked up
 * without throwing, so an absent folder or file is simply no value, while reading or writing a
 * file that fails throws. Commands go through the shell, and their standard output and exit code
 * come back together.
 */
#include "Support/SharedData.hpp"

#include "Platform/Files.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace TestSupport {

std::optional<std::filesystem::path> sharedDirectory()
{
    std::filesystem::path directory;
    // A variable that is set but empty counts as unset, and the folder beside the source tree is
    // used.
    if (const char* configured = std::getenv("ZE_SHARED_DIR"); configured && *configured) {
        directory = configured;
    } else {
        directory = std::filesystem::path(ZE_SOURCE_DIR).parent_path() / "shared";
    }
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
    return directory;
}

std::optional<std::filesystem::path> sharedPath(const std::string& relative)
{
    auto directory = sharedDirectory();
    if (!directory) return std::nullopt;
    auto path = *directory / relative;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path;
}

ZodivevErov::Bytes readFile(const std::filesystem::path& path)
{
    // Sized once and read in one call: files of a hundred megabytes are read here too.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so the position is the file's size. It is -1 when the open
    // failed.
    const auto size = in.tellg();
    if (!in || size < 0) throw std::runtime_error("cannot read " + path.string());
    auto bytes = Platform::fileBuffer(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that yields fewer bytes than its size sets the fail bit, so a partly filled buffer is
    // never returned.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void writeFile(const std::filesystem::path& path, ZodivevErov::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TemporaryDirectory::TemporaryDirectory()
{
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        // The process id separates processes, forked children included, and the atomic counter
        // separates threads within one.
        auto candidate = base / ("zodiveverov-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++));
        // False means that the name already exists, perhaps from an earlier process with the same
        // id, so the next number is tried. Other errors throw and end the loop.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::string quoted(const std::filesystem::path& path)
{
    std::string text = "'";
    text.append(path.string()).append("'");
    return text;
}

CommandResult runCommand(const std::string& commandLine)
{
    CommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 65536> buffer{};
    std::size_t got = 0;
    // Reads to the end before pclose, so that the command can finish writing and is not cut off by
    // a closed pipe.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and reports -1, which no caller can mistake for
    // success.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveProgram(const std::string& name)
{
    // The shell's own command -v does the lookup, so the program itself is not started.
    return runCommand("command -v " + name + " >/dev/null 2>&1").exitCode == 0;
}

} // namespace TestSupport
