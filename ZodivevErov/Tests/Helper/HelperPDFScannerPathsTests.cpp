/*
 * Checks which files are considered for inspection, in three stages. Path rules work on text alone
 * and need no files; metadata rules run against real files, a FIFO and a link in a temporary
 * directory; the cloud placeholder rule gets invented file states and a callback in place of a
 * real FUSE mount. The path tests depend on the order of the rules: skipped folders count
 * everywhere, then the home and watched folders are allowed, and only after that are system
 * folders refused.
 */
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include "Support/SharedData.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace Scanner = Helper::HelperPDFScanner;

TEST(HelperPDFScanner, FiltersPaths)
{
    // The home is matched by whole path components, so "/home/annabelle" is not inside
    // "/home/anna". Hidden folders are refused inside the home only, which is why ".hidden" on a
    // USB drive passes while ".cache" in the home does not. A home under /tmp or /var is accepted
    // although those folders are otherwise refused.
    const struct {
        const char* path;
        const char* home;
        bool inspect;
    } rows[] = {
        {"/home/anna/Documents/Vertrag.pdf", "/home/anna", true},
        {"/home/anna/Documents/Vertrag.pdf", "/home/anna/", true}, // a trailing "/" on the home
        {"/home/anna/Bericht.PDF", "/home/anna", true},            // extensions in any case
        {"/home/anna/Documents/", "/home/anna", false},            // no file name
        {"/home/anna/.hidden.pdf", "/home/anna", false},
        {"/home/anna/Documents/Vertrag.pdf.txt", "/home/anna", false},
        {"/home/anna/pdf", "/home/anna", false},
        {"/home/anna/.cache/x/Vertrag.pdf", "/home/anna", false}, // a hidden folder in the home
        {"/home/anna/Documents/repo/.git/Vertrag.pdf", "/home/anna", false},
        {"/home/anna/Documents/node_modules/a/b.pdf", "/home/anna", false},
        {"/home/anna/Documents/Tool.APP/Contents/b.pdf", "/home/anna", false},
        {"/home/annabelle/Vertrag.pdf", "/home/anna", true}, // not the home: other rules
        {"/home/annabelle/.config/Vertrag.pdf", "/home/anna", true},
        {"/tmp/test-home/Documents/Vertrag.pdf", "/tmp/test-home", true}, // a home under /tmp
        {"/var/home/anna/Vertrag.pdf", "/var/home/anna", true},
        {"/tmp/Vertrag.pdf", "/home/anna", false},
        {"/usr/share/doc/x/manual.pdf", "/home/anna", false},
        {"/var/lib/x.pdf", "/home/anna", false},
        {"/proc/1/root/x.pdf", "/home/anna", false},
        {"/media/anna/USB/Vertrag.pdf", "/home/anna", true},
        {"/media/anna/USB/.hidden/Vertrag.pdf", "/home/anna", true},
        {"/mnt/backup/__pycache__/Vertrag.pdf", "/home/anna", false}, // skipped anywhere
        {"/mnt/x.photoslibrary/Vertrag.pdf", "/home/anna", false},
        {"/usr/x.pdf", "/", false}, // a home of "/" holds nothing of its own
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Scanner::shouldInspectPath(row.path, row.home), row.inspect)
            << row.path << " with home " << row.home;
    }
}

// Documents kept under a system folder are inspected when the helper was set to watch there.
TEST(HelperPDFScanner, FiltersPathsBelowTheWatchedFolders)
{
    // One root ends in a slash and one does not; both must work. Matching again goes by component,
    // so "/srv/documents-old" and "/srv/documents.pdf" are outside.
    const std::vector<std::string> roots = {"/srv/documents", "/var/lib/team/"};
    const struct Case {
        const char* name;
        const char* path;
        bool inspect;
    } cases[] = {
        {"below a root under /srv", "/srv/documents/Vertrag.pdf", true},
        {"deeper, root with a final slash", "/var/lib/team/2024/Q1/Bericht.pdf", true},
        {"a skipped folder below a root", "/srv/documents/.git/Vertrag.pdf", false},
        {"a sibling of a root", "/srv/documents-old/Vertrag.pdf", false},
        {"beside the roots", "/var/lib/x.pdf", false},
        {"named like a root", "/srv/documents.pdf", false},
        {"still not a PDF", "/srv/documents/Vertrag.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scanner::shouldInspectPath(c.path, "/home/anna", roots), c.inspect);
    }
    // The same file passed above with the roots given; without them the rule for system folders
    // applies again.
    EXPECT_FALSE(Scanner::shouldInspectPath("/srv/documents/Vertrag.pdf", "/home/anna"));
    // A root of "/" is no reason to read the system's files.
    EXPECT_FALSE(Scanner::shouldInspectPath("/usr/share/doc/x.pdf", "/home/anna",
                                            std::vector<std::string>{"/"}));
}

TEST(HelperPDFScanner, SkipsToolAndPackageFolders)
{
    EXPECT_TRUE(Scanner::isSkippedDirectory(".git"));
    EXPECT_TRUE(Scanner::isSkippedDirectory("Pods"));
    EXPECT_FALSE(Scanner::isSkippedDirectory("pods"));      // names are exact
    EXPECT_TRUE(Scanner::isSkippedDirectory("Backup.DMG")); // extensions in any case
    EXPECT_FALSE(Scanner::isSkippedDirectory("app"));
    // A name that is nothing but a dot and "app" has no extension, so it is not taken for a
    // package folder. ".git" above is skipped for its exact name instead.
    EXPECT_FALSE(Scanner::isSkippedDirectory(".app"));
    EXPECT_FALSE(Scanner::isSkippedDirectory("Documents"));
}

TEST(HelperPDFScanner, ReadsOnlyRegularFilesOfAReadableSize)
{
    const TestSupport::TemporaryDirectory directory;
    const auto withTimes = [](const std::string& path) {
        // `utimensat` takes the access time first and the modification time second. The two differ
        // in seconds and nanoseconds, so reading the wrong one would fail the comparison.
        const std::timespec times[2] = {{1700000000, 5}, {1600000000, 987654321}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    };
    const auto file = [&](const std::string& name, std::size_t size) {
        const std::string path = (directory.path() / name).string();
        TestSupport::writeFile(path, ZodivevErov::Bytes(size, '%'));
        // The times are set after writing, since the write itself would replace the modification
        // time.
        return withTimes(path);
    };
    const std::string sixteen = file("sixteen.pdf", 16);
    const std::string fifo = (directory.path() / "fifo.pdf").string();
    // Opening a FIFO for reading normally waits for a writer, so it has to be refused by its type
    // before anything tries to read it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (directory.path() / "link.pdf").string();
    ASSERT_EQ(::symlink(sixteen.c_str(), link.c_str()), 0);
    // A sparse file has no blocks, but a local file system is no cloud placeholder.
    const std::string sparse = file("sparse.pdf", 0);
    // `truncate` grows the empty file to 4096 bytes without writing data. It also updates the
    // modification time, so the times have to be set once more.
    ASSERT_EQ(::truncate(sparse.c_str(), 4096), 0);
    withTimes(sparse);

    // The size and times set above; the inode and change time the system gave.
    const auto metadata = [](const std::string& path, std::int64_t size) {
        // The change time cannot be chosen by a program, so it is read back. This must happen
        // after the last change to the file, and the file must exist because the result is
        // dereferenced unchecked.
        const auto status = Platform::linkStatus(path);
        return Scanner::FileMetadata{size,
                                     1600000000,
                                     987654321,
                                     status->inode,
                                     status->change.tv_sec,
                                     status->change.tv_nsec};
    };
    // Both limits are inclusive: 16 bytes is the smallest size accepted, and a 16-byte file passes
    // a limit of 16 while 17 bytes does not. The link is refused although its target is accepted
    // in the first row.
    const struct {
        std::string path;
        std::int64_t maxBytes;
        std::optional<Scanner::FileMetadata> expected;
    } rows[] = {
        {sixteen, 100, metadata(sixteen, 16)},
        {file("fifteen.pdf", 15), 100, std::nullopt},
        {sixteen, 16, metadata(sixteen, 16)},
        {file("seventeen.pdf", 17), 16, std::nullopt}, // over the limit
        {fifo, 100, std::nullopt},
        {link, 100, std::nullopt},
        {directory.path().string(), 1 << 20, std::nullopt},
        {(directory.path() / "missing.pdf").string(), 100, std::nullopt},
        {sparse, 5000, metadata(sparse, 4096)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Scanner::inspectableMetadata(row.path, row.maxBytes), row.expected) << row.path;
    }
}

TEST(HelperPDFScanner, TellsCloudPlaceholders)
{
    const struct {
        Platform::FileStatus status;
        bool onFUSE;
        bool placeholder;
        // The file system is asked only for a regular file with a size but no blocks. Any other
        // state settles the answer by itself and saves the query.
        bool asksFileSystem;
    } rows[] = {
        {{true, 4096, 0, {}}, true, true, true},    {{true, 4096, 0, {}}, false, false, true},
        {{true, 4096, 8, {}}, true, false, false}, // contents on the disk
        {{true, 0, 0, {}}, true, false, false},    // empty
        {{false, 4096, 0, {}}, true, false, false},
    };
    for (const auto& row : rows) {
        int asked = 0;
        EXPECT_EQ(Scanner::detail::isCloudPlaceholder(row.status,
                                                      [&] {
                                                          ++asked;
                                                          return row.onFUSE;
                                                      }),
                  row.placeholder);
        // The exact count also fails if the callback runs twice, which the returned value alone
        // would not reveal.
        EXPECT_EQ(asked, row.asksFileSystem ? 1 : 0);
    }
}

} // namespace
