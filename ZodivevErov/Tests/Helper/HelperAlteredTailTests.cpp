// What follows the signed end must read one way only: one entry per object in a section, every
// link naming a section, every object listed, every stream whole, and "startxref" where viewers
// look for it. Each attack row makes poppler or mupdf draw the altered amount.
#include "AlteredAfterSigning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/SignedUpdates.hpp"
#include "Support/TestSignedPDF.hpp"

using namespace AlteredAfterSigning;
using namespace TestSupport::SignedUpdates;

namespace {

// A document whose author hid a later copy of the page's content after its objects, where no
// cross-reference section lists it: viewers that rebuild the object map take the later copy.
const Bytes& preparedWithHiddenCopy()
{
    static const Bytes file = signedDocument({.beforeSection = contentObject(4, alteredText)});
    return file;
}

} // namespace

TEST(AlteredTail, ObjectListedTwiceInOneSection)
{
    const auto signed1 = signedDocument();
    const auto listedTwice = [&](bool alteredFirst) {
        HandUpdate update(signed1);
        const auto signedAt = update.baseOffset(4);
        const auto alteredAt = update.add(contentObject(4, alteredText));
        if (alteredFirst) return update.row(4, alteredAt).row(4, signedAt).build();
        return update.row(4, signedAt).row(4, alteredAt).build();
    };
    HandUpdate repeated(signed1);
    const auto extraAt = repeated.add("20 0 obj\n<< /Unrelated true >>\nendobj\n");
    const std::vector<Row> rows{
        // Viewers take the first row, readers of classic tables the last.
        {"altered row first", listedTwice(true), Integrity::changedLater, Witness::popplerText},
        {"altered row last", listedTwice(false), Integrity::changedLater},
        {"the same row twice", repeated.row(20, extraAt).row(20, extraAt).build(),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

TEST(AlteredTail, ViewersRebuildingTheMap)
{
    const auto& prepared = preparedWithHiddenCopy();
    const std::vector<Row> rows{
        {"startxref to nowhere", appended(prepared, "startxref\n999999\n%%EOF\n"),
         Integrity::changedLater, Witness::popplerText},
        // mupdf looks for startxref in the last 1,024 bytes, poppler further back.
        {"1,024 spaces", appended(prepared, std::string(1024, ' ')), Integrity::changedLater,
         Witness::mupdfText},
        {"100,000 spaces", appended(prepared, std::string(100'000, ' ')), Integrity::changedLater,
         Witness::popplerText},
        {"a 2,000-byte comment", appended(prepared, "%" + std::string(1998, 'x') + "\n"),
         Integrity::changedLater, Witness::mupdfText},
        // Without a hidden copy, what a rebuilding viewer draws is what was signed, yet the
        // file still needs repairing: it cannot be called valid.
        {"1,024 spaces after a plain document", appended(signedDocument(), std::string(1024, ' ')),
         Integrity::notChecked},
        // What every writer leaves behind stays signed.
        {"line ends, %%EOF and NULs", appended(prepared, "\r\n%%EOF\r\n" + std::string(8, '\0')),
         Integrity::valid},
        {"a comment line", appended(prepared, "% 4 0 obj in a comment\n"), Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

TEST(AlteredTail, HeadersALexerFinds)
{
    const auto signed1 = signedDocument();
    // The content appended where a line-by-line search does not see a header, behind a
    // startxref that sends viewers to repair.
    const auto behind = [&](const std::string& before) {
        return appended(signed1, before + contentObject(4, alteredText) + "startxref\n0\n%%EOF\n");
    };
    const std::vector<Row> rows{
        {"after an opening bracket", behind("["), Integrity::changedLater, Witness::mupdfText},
        {"after a string holding %", behind("(%) "), Integrity::changedLater},
        {"after a dictionary holding such a string", behind("<< /Note (%) >> "),
         Integrity::changedLater, Witness::mupdfText},
        {"after a closing bracket", behind("[1 2]"), Integrity::changedLater, Witness::mupdfText},
        {"trailer without cross-reference section",
         appended(signed1, contentObject(4, alteredText) +
                               "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n" +
                               std::to_string(signed1.size()) + "\n%%EOF\n"),
         Integrity::changedLater, Witness::popplerText},
    };
    for (const auto& row : rows)
        check(row);
}

TEST(AlteredTail, StreamsThatEndWhereTheirLengthSays)
{
    const auto signed1 = signedDocument();
    const auto withObjects = [&](const std::vector<std::string>& objects,
                                 const std::vector<std::int64_t>& numbers) {
        HandUpdate update(signed1);
        for (std::size_t k = 0; k < objects.size(); ++k)
            update.row(numbers[k], update.add(objects[k]));
        return update.build();
    };
    const std::string data = "0 0 1 rg 0 0 10 10 re f";
    const auto length = std::to_string(data.size());
    const std::vector<Row> rows{
        {"data past its /Length",
         withObjects({"20 0 obj\n<< /Length 5 >>\nstream\n" + data + "\nendstream\nendobj\n"},
                     {20}),
         Integrity::changedLater},
        {"an indirect /Length that is short",
         withObjects({"20 0 obj\n<< /Length 21 0 R >>\nstream\n" + data + "\nendstream\nendobj\n",
                      "21 0 obj\n5\nendobj\n"},
                     {20, 21}),
         Integrity::changedLater},
        {"an indirect /Length that fits",
         withObjects({"20 0 obj\n<< /Length 21 0 R >>\nstream\n" + data + "\nendstream\nendobj\n",
                      "21 0 obj\n" + length + "\nendobj\n"},
                     {20, 21}),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}
