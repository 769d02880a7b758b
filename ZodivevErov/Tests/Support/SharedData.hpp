#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// Public material read in place beside the checkout (../shared): the corpus, the Wycheproof
// vectors and the trusted-list snapshots. Never copied into the repository; tests that need it
// skip when it is absent (or fail where references are required: Support/References.hpp).
namespace TestSupport {

// The shared folder: $ZE_SHARED_DIR when set, else ../shared beside the source tree. Absent
// when the folder does not exist.
[[nodiscard]] std::optional<std::filesystem::path> sharedDirectory();

// A file or folder below the shared folder; absent when either is missing.
[[nodiscard]] std::optional<std::filesystem::path> sharedPath(const std::string& relative);

// The whole file; throws std::runtime_error when it cannot be read.
[[nodiscard]] ZodivevErov::Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, ZodivevErov::ByteView bytes);

// A fresh empty directory below the system's temporary directory, removed by the destructor.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Result of running a command line through /bin/sh.
struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output only
};

// The path in single quotes for a command line.
[[nodiscard]] std::string quoted(const std::filesystem::path& path);

// Runs a fixed command line (built by the test from its own paths, never from file content).
[[nodiscard]] CommandResult runCommand(const std::string& commandLine);

// True when the program is found on PATH.
[[nodiscard]] bool haveProgram(const std::string& name);

} // namespace TestSupport
