#pragma once

// Internal to PDFReader: reading cross-reference sections, following their chain, finding them
// again when offsets are wrong, and decoding object streams. Not part of the library's interface.

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFReaderListing.hpp"

namespace ZodivevErov::PDFReaderSections {

using ByteText::count;

[[nodiscard]] inline bool inside(ByteView data, std::int64_t position)
{
    return position >= 0 && position < count(data);
}

[[nodiscard]] inline std::optional<std::int64_t> checkedSum(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// The memory a reader family holds for what a file declares, against
// PDFReader::decodedStreamBudget: decoded stream bytes, object-stream member tables and listed
// cross-reference entries. Everything is charged before it is built, so a file cannot make
// the family hold more than the budget, however small it is.
class DecodeBudget {
public:
    // What one listed cross-reference entry costs as the parse holds it (its row, its node in
    // the object map).
    static constexpr std::int64_t entryCost = 128;

    // Charges `amount` bytes; false, charging nothing, when they do not fit.
    [[nodiscard]] bool charge(std::int64_t amount);
    [[nodiscard]] std::int64_t remaining() const { return PDFReader::decodedStreamBudget - used_; }
    // The stream decoded within what is left, and charged; absent when it does not fit.
    [[nodiscard]] std::optional<Bytes> decode(ByteView payload, PDFTextView dict);
    [[nodiscard]] static std::string exceededMessage();

private:
    std::int64_t used_ = 0;
};

// A budget that ends the whole parse, not just the current attempt: the parse's fall-backs
// catch SigningError only, so this passes through them.
class ParseBudgetExceeded : public std::exception {
public:
    explicit ParseBudgetExceeded(std::string message) : message_(std::move(message)) {}
    [[nodiscard]] SigningError error() const { return SigningError::pdf(message_); }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// One row of a section: where the object lives, or nothing for a free row, which deletes the
// number from every older section.
struct Row {
    std::int64_t number = 0;
    std::optional<PDFReader::Location> location;
};

// One cross-reference section as read: its rows, its trailer dictionary and its links. Object 0,
// the head of the free list, is never a row.
struct Section {
    // In file order; in a classic table a later row for a number wins, in a stream the first.
    std::vector<Row> rows;
    bool laterRowsWin = false;
    // Some number has two rows, or two /Index places, whose entries differ (see RawRows).
    bool ambiguous = false;
    Bytes trailer;
    std::optional<std::int64_t> prev;
    std::optional<std::int64_t> xrefStm;
};

// The entries of one section as written, for telling whether a number is given two different
// ones: free, in-use and compressed rows and rows of unknown type alike, each by all its fields.
class RawRows {
public:
    void add(std::int64_t number, std::int64_t kind, std::int64_t first, std::int64_t second);
    // Whether two rows name one number with entries that differ. Identical repeats do not.
    [[nodiscard]] bool ambiguous();

private:
    struct Raw {
        std::int64_t number = 0;
        std::int64_t kind = 0;
        std::int64_t first = 0;
        std::int64_t second = 0;
    };
    std::vector<Raw> rows_;
    // Rows come in ascending order from every writer we know; only another order is sorted.
    bool ascending_ = true;
};

// How a cross-reference stream lays out its rows: the three field widths, and the (first
// number, count) pairs of /Index (or [0 /Size]).
struct RowLayout {
    std::array<std::int64_t, 3> widths{};
    std::vector<std::int64_t> index;
};

// The layout a cross-reference stream's dictionary declares; throws SigningError::pdf for a
// missing /Size, a /W that is not three integers or an /Index of odd count.
[[nodiscard]] RowLayout rowLayout(PDFTextView dict);

// What following the chain from the newest section gave.
struct Chain {
    std::map<std::int64_t, PDFReader::Location> locations;
    // Numbers a newer section freed: older sections no longer place them.
    std::unordered_set<std::int64_t> freed;
    std::optional<Bytes> trailer;
    std::int64_t shift = 0;
    bool recovered = false;
    // Some section of the chain was found by the backward search.
    bool located = false;
};

// Reads sections of one file. Reading is a pure function of the offset, so each section that
// reads is read once per parse however often the chain or the backward search comes back to it;
// of the failures only those of the backward search are kept, which it meets again on every
// search below the same place (a file can hold a failing startxref value per line). Two budgets
// bound what a hostile file can cost: the bytes its scans examine, and the memory its sections
// make the family hold (a small compressed stream can list tens of millions of rows).
class SectionReader {
public:
    explicit SectionReader(ByteView data);

    // The section at the offset; throws SigningError::pdf (ParseBudgetExceeded when a budget is
    // spent). The reference lives as long as this reader.
    const Section& read(std::int64_t offset);
    // The nearest section before `before` that reads, searched backwards.
    [[nodiscard]] std::optional<std::int64_t> locate(std::optional<std::int64_t> before);
    // Follows /XRefStm and /Prev from the newest section, repairing links by the shift, by the
    // header offset `h` or by the backward search. Every section read is recorded in `listing`
    // when one is given.
    [[nodiscard]] Chain followChain(std::int64_t newest, std::int64_t h, std::int64_t shift,
                                    PDFReaderListing::Listing* listing = nullptr);

    // Counts one more object the parse lists, against the same bound as the sections' rows.
    void countEntry();

    [[nodiscard]] const DecodeBudget& decodeBudget() const { return decodeBudget_; }

private:
    Section readClassic(std::int64_t at);
    void reserveRows(std::vector<Row>& rows, std::int64_t entries, std::int64_t bytesLeft) const;
    // A cross-reference stream: its dictionary, the layout it declares, the decoded rows.
    Section readStream(std::int64_t offset);
    PDFText xrefStreamDictionary(std::int64_t objNum, std::int64_t offset);
    Bytes decodedRows(std::int64_t objNum, std::int64_t offset, PDFTextView dict);
    std::vector<Row> rowsOf(const Bytes& rows, const RowLayout& layout, bool& ambiguous);
    // Cutting a stream's dictionary or payload scans towards the end of the file, as far as the
    // end when it fails: that counts against the work budget.
    void chargeFailedCut(std::int64_t offset);
    void chargeWork(std::int64_t amount);
    const Section& recover(std::int64_t offset, std::optional<std::int64_t> hint, std::int64_t h,
                           const SigningError& failure, std::unordered_set<std::int64_t>& visited,
                           Chain& chain, std::int64_t& readAt);

    ByteView data_;
    std::map<std::int64_t, Section> byStart_;
    std::map<std::int64_t, SigningError> failures_;
    DecodeBudget decodeBudget_;
    std::int64_t work_ = 0;
    std::int64_t workLimit_ = 0;
    std::int64_t entries_ = 0;
};

// Decodes one object stream, charging `budget` when given. Throws SigningError::pdf.
[[nodiscard]] PDFReader::ObjStm decodeObjectStream(std::int64_t offset, std::int64_t stmNum,
                                                   ByteView data,
                                                   const std::optional<PDFCrypt>& crypt,
                                                   DecodeBudget* budget);

} // namespace ZodivevErov::PDFReaderSections
