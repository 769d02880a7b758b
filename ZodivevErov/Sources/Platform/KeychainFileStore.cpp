/*
 * Keeps each label's secret in a file of its own in the user's data folder. lookup, store and
 * clear work out the folder and the file name afresh on each call, so nothing is cached between
 * them. store writes a temporary file, syncs it, renames it over the final name and then syncs the
 * folder, so a reader finds either the old secret or the new one, never a part. A missing file
 * counts as success for both lookup and clear.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "Platform/Crypto.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeychainBackends.hpp"

namespace Platform::Keychain {

namespace {

// A stored identity is a certificate and a key as PEM text, a few kilobytes; anything far
// larger was not written by us.
constexpr off_t maximumSecretSize = 1 << 20;

// Each missing folder made private to the user; the last one made private in any case.
bool ensureDirectory(const std::filesystem::path& directory)
{
    // Grows by one component per round, as in "/", "/home", "/home/u", so parents exist before
    // their children. EEXIST is the normal answer for those already there.
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat status {};
    // lstat does not follow links, so a symbolic link in place of the last folder is refused.
    if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    return (status.st_mode & 0777) == 0700 || ::chmod(directory.c_str(), 0700) == 0;
}

// Makes a rename or an unlink in the folder last through a crash; syncing the file alone does not
// cover its name.
bool syncDirectory(const std::filesystem::path& directory)
{
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

// Two digits per byte, high half first: 0x3F gives "3f".
std::string hexOf(ByteView bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// A hidden name of its own beside the final one, so that two writers never share a file.
std::optional<std::string> temporaryName(const std::string& finalName)
{
    // Eight random bytes become sixteen hex digits in the name.
    std::array<std::uint8_t, 8> nonce{};
    if (!randomBytes(nonce)) return std::nullopt;
    return "." + finalName + "." + hexOf(nonce) + ".tmp";
}

} // namespace

std::optional<std::filesystem::path> fileStoreDirectory()
{
    auto base = Desktop::absoluteEnvironmentPath("XDG_DATA_HOME");
    if (!base) {
        const auto home = Desktop::absoluteEnvironmentPath("HOME");
        if (!home) return std::nullopt;
        base = *home / ".local" / "share";
    }
    return *base / "ZodivevErov" / "identities";
}

std::string fileStoreName(std::string_view label)
{
    // A digest names the file, so no label can form a path.
    const auto hash =
        digest(DigestAlgorithm::sha256,
               ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    // An empty name stands for a failed digest. Callers must test for it, since joining it to the
    // folder would give the folder's own path.
    return hash ? hexOf(*hash) : std::string();
}

namespace FileStore {

Lookup lookup(const std::string& label)
{
    const auto directory = fileStoreDirectory();
    const std::string name = fileStoreName(label);
    if (!directory || name.empty()) return {KeychainStatus::ioFailure, std::nullopt};
    // O_NOFOLLOW refuses a symbolic link under the name, and O_NONBLOCK keeps the open from
    // waiting for a writer if a FIFO lies there.
    FileDescriptor file(
        ::open((*directory / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) {
        // Covers a missing folder too, as before the first store.
        if (errno == ENOENT) return {KeychainStatus::success, std::nullopt};
        return {KeychainStatus::ioFailure, std::nullopt};
    }
    struct stat status {};
    // Asks about the open descriptor, so the checks hold for the very file that is read even if
    // the name is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return {KeychainStatus::ioFailure, std::nullopt};
    if (!S_ISREG(status.st_mode) || status.st_size > maximumSecretSize) {
        return {KeychainStatus::undecodable, std::nullopt};
    }
    std::string secret;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {KeychainStatus::ioFailure, std::nullopt};
        if (got == 0) break;
        secret.append(buffer.data(), static_cast<std::size_t>(got));
        // The file may grow after fstat; the bound holds for what is read.
        if (secret.size() > static_cast<std::size_t>(maximumSecretSize)) {
            return {KeychainStatus::undecodable, std::nullopt};
        }
    }
    return {KeychainStatus::success, std::move(secret)};
}

KeychainStatus store(const std::string& label, std::string_view secret)
{
    const auto directory = fileStoreDirectory();
    const std::string name = fileStoreName(label);
    if (!directory || name.empty() || !ensureDirectory(*directory)) {
        return KeychainStatus::ioFailure;
    }
    const auto temporary = temporaryName(name);
    if (!temporary) return KeychainStatus::internalFailure;
    const std::filesystem::path temporaryPath = *directory / *temporary;
    // O_EXCL makes the open fail if the name exists already, so no other file is ever written
    // into.
    FileDescriptor file(
        ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return KeychainStatus::ioFailure;
    // The data is synced before the rename; otherwise a crash could leave the final name on an
    // empty or partial file.
    const bool written = writeAll(file.get(), secret) && ::fsync(file.get()) == 0;
    // The close stands first so that it runs even after a failed write. The rename is reached only
    // when the close, the write and the sync have all succeeded.
    if (!file.close() || !written ||
        ::rename(temporaryPath.c_str(), (*directory / name).c_str()) != 0) {
        ::unlink(temporaryPath.c_str());
        return KeychainStatus::ioFailure;
    }
    // The new secret is already in place here, so this ioFailure does not mean that the old one is
    // still held.
    return syncDirectory(*directory) ? KeychainStatus::success : KeychainStatus::ioFailure;
}

KeychainStatus clear(const std::string& label)
{
    const auto directory = fileStoreDirectory();
    const std::string name = fileStoreName(label);
    if (!directory || name.empty()) return KeychainStatus::ioFailure;
    if (::unlink((*directory / name).c_str()) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so no secret can lie below it.
        return errno == ENOENT || errno == ENOTDIR ? KeychainStatus::success
                                                   : KeychainStatus::ioFailure;
    }
    return syncDirectory(*directory) ? KeychainStatus::success : KeychainStatus::ioFailure;
}

} // namespace FileStore

} // namespace Platform::Keychain
