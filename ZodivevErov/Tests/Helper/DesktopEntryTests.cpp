/*
 * Checks the desktop entry parser in two stages: parsing a file's text into stored values, and
 * reading those values as strings, booleans or Exec arguments. Structural errors make the parse
 * itself fail, while a bad escape only makes the lookup of that one value fail.
 */
#include "Platform/DesktopEntry.hpp"

#include <gtest/gtest.h>

namespace {

namespace DesktopEntry = Platform::DesktopEntry;
using Strings = std::vector<std::string>;

TEST(DesktopEntry, ReadsTheDesktopGroupOnly)
{
    // Covers a CRLF line end, blanks around keys and values, and a repeated key, where the last
    // value wins. The Exec of the later action group must not replace the one from the main group.
    const auto entry = DesktopEntry::parse("# comment\n"
                                           "\n"
                                           "[Desktop Entry]\r\n"
                                           "Type = Application\n"
                                           "Name=Norvel\n"
                                           "Name[de]=Norvel DE\n"
                                           "  Exec=  run\\s%f\n"
                                           "Name=Later wins\n"
                                           "[Desktop Action sign]\n"
                                           "Exec=other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->string("Type"), "Application");
    EXPECT_EQ(entry->string("Name"), "Later wins");
    // The file holds a backslash and an s, which read as a space; the field code %f stays for
    // execArguments to handle.
    EXPECT_EQ(entry->string("Exec"), "run %f");
    // Type, Name and Exec; the localised Name[de] is not stored.
    EXPECT_EQ(entry->values.size(), 3u);
}

TEST(DesktopEntry, RejectsWhatIsNoDesktopEntry)
{
    // The main group must come first, so a key or another group ahead of it is refused even when a
    // proper header follows.
    const char* rows[] = {
        "",
        "# only a comment\n",
        "Type=Application\n[Desktop Entry]\n",
        "[Other]\nType=Application\n[Desktop Entry]\n",
        "[Desktop Entry]\nnot a key line\n",
        "[Desktop Entry]\n=value\n",
        "[Desktop Entry\nType=Application\n",
        "[Desktop Entry] trailing\n",
    };
    for (const char* row : rows)
        EXPECT_FALSE(DesktopEntry::parse(row)) << row;
}

TEST(DesktopEntry, UndoesStringEscapesAndReadsBooleans)
{
    const auto entry = DesktopEntry::parse("[Desktop Entry]\n"
                                           "A=a\\sb\\tc\\nd\\re\\\\f\n"
                                           "Bad=x\\q\n"
                                           "Open=x\\\n"
                                           "T=true\nOne=1 \nF=false\nYes=yes\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->string("A"), "a b\tc\nd\re\\f");
    EXPECT_EQ(entry->string("Bad"), std::nullopt);
    EXPECT_EQ(entry->string("Open"), std::nullopt);
    EXPECT_EQ(entry->string("Missing"), std::nullopt);
    EXPECT_TRUE(entry->boolean("T"));
    EXPECT_TRUE(entry->boolean("One"));
    EXPECT_FALSE(entry->boolean("F"));
    // Only true and 1 are shown to count as true; an unknown word and a missing key both read as
    // false.
    EXPECT_FALSE(entry->boolean("Yes"));
    EXPECT_FALSE(entry->boolean("Missing"));
}

TEST(DesktopEntry, SplitsExecArguments)
{
    const struct {
        const char* exec;
        // Empty for an unclosed quote, which differs from the empty list that an empty command
        // gives.
        std::optional<Strings> arguments;
    } rows[] = {
        {"run", Strings{"run"}},
        {"  run  --flag  ", Strings{"run", "--flag"}},
        {"run %f %U", Strings{"run"}},
        {"run 100%% a%%b", Strings{"run", "100%", "a%b"}},
        {R"("/a b/run" --x)", Strings{"/a b/run", "--x"}},
        {R"("q\"b\`c\$d\\e" x)", Strings{R"(q"b`c$d\e)", "x"}},
        {R"("50%% \n")", Strings{R"(50% \n)"}},
        {R"("open)", std::nullopt},
        {"", Strings{}},
    };
    // Field codes such as %f vanish without leaving an empty argument, and %% becomes one percent
    // sign, inside quotes too. Within quotes a backslash is removed before a quote, backtick,
    // dollar or backslash, but kept before n.
    for (const auto& row : rows)
        EXPECT_EQ(DesktopEntry::execArguments(row.exec), row.arguments) << row.exec;
}

} // namespace
