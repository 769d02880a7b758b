#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Support/TestPDF.hpp"
#include "ZodivevErov/Bytes.hpp"

// Signed one-page documents that an attacker may have prepared before they were signed, and the
// updates appended to them afterwards: by a writer of our test kit, or written by hand where an
// update must be malformed in a way no writer produces.
namespace TestSupport::SignedUpdates {

using ZodivevErov::Bytes;

inline const std::string signedText = "Pay 100 CHF";
inline const std::string alteredText = "Pay 999999 CHF";
// What poppler shows of the altered text wherever it overlaps the signed text.
inline const std::string alteredAmount = "999999";

// A content stream that shows the text in Helvetica (/F1) near the top of the page.
[[nodiscard]] std::string contentShowing(const std::string& text);

// The parts of a one-page document an attacker prepares before it is signed.
struct Base {
    std::string pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R";
    std::string catalogEntries;
    std::string info = "8 0 R";
    // Objects besides catalog 1, pages 2, page 3, content 4, font 5 and information 8.
    std::function<void(TestPDF&)> more = [](TestPDF&) {};
    std::string kids = "[3 0 R]";
    TestPDF::XRefForm form = TestPDF::XRefForm::table;
    // Entries of the content stream's dictionary, and what it draws besides the signed text.
    std::string contentEntries;
    std::string moreContent;
    // Written after the last object, before the cross-reference section (a hidden object).
    std::string beforeSection;
};

[[nodiscard]] Bytes document(const Base& base);
// The document with one signature of the test signer.
[[nodiscard]] Bytes signedDocument(const Base& base = {});

// The file with an incremental update the edit describes.
[[nodiscard]] Bytes updated(const Bytes& file, const std::function<void(TestPDF&)>& edit);
// The file with the text appended as it is.
[[nodiscard]] Bytes appended(Bytes file, const std::string& text);
// "N 0 obj" holding a content stream that shows the text, as an appended object is written.
[[nodiscard]] std::string contentObject(std::int64_t number, const std::string& text);
// A signature dictionary's /Reference to one transform with its parameters.
[[nodiscard]] std::string reference(const std::string& method, const std::string& params);

// An update written by hand: objects placed as given, then a classic table with exactly the
// rows given, each in a subsection of its own and in the order given (duplicates included), and
// a trailer that chains to the file's newest section and repeats its /Root, /Info and /ID.
class HandUpdate {
public:
    explicit HandUpdate(Bytes base);
    // Places the object text ("N G obj ... endobj"); gives the offset it stands at.
    std::int64_t add(const std::string& object);
    // An in-use row for the number at the offset.
    HandUpdate& row(std::int64_t number, std::int64_t offset);
    // Bytes written after the update's "%%EOF".
    HandUpdate& after(std::string text);
    [[nodiscard]] Bytes build() const;

    // Where the base's reader places object n (a byte offset).
    [[nodiscard]] std::int64_t baseOffset(std::int64_t n) const;

private:
    Bytes base_;
    std::string body_;
    std::vector<std::pair<std::int64_t, std::int64_t>> rows_;
    std::string after_;
};

} // namespace TestSupport::SignedUpdates
