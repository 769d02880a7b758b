#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Revision.hpp"

// One incremental update written at the byte level, its cross-reference rows held as data so
// that the grammar can list an object twice, point a row anywhere or leave an object unlisted.
// Objects are written in plain text; over an encrypted file their strings and stream data are
// encrypted for their number on the way out.
namespace RenderOracle {

struct Row {
    enum class Kind { free, offset, packed };
    std::int64_t number = 0;
    Kind kind = Kind::offset;
    // The offset, the next free number, or the object stream's number.
    std::int64_t where = 0;
    // The generation, or the index in the object stream.
    std::int64_t second = 0;
};

class UpdateWriter {
public:
    enum class Form { table, stream };

    explicit UpdateWriter(const Revision& latest);

    [[nodiscard]] const Revision& latest() const { return latest_; }
    // A number no object of the file uses yet; each call gives the next one.
    [[nodiscard]] std::int64_t newNumber() { return next_++; }
    // Keeps newNumber above this number (one the file names without defining it).
    void reserve(std::int64_t number) { next_ = std::max(next_, number + 1); }

    // Writes the object and lists it; gives its offset.
    std::int64_t object(std::int64_t number, const std::string& body, std::int64_t generation = 0);
    // A stream object: the entries without /Length, which is added.
    std::int64_t stream(std::int64_t number, const std::string& entries, const Bytes& data,
                        std::int64_t generation = 0);
    // Bytes placed as they are (never encrypted) and listed as object `number`, in place of any
    // row this update had for it.
    std::int64_t placed(std::int64_t number, const std::string& complete,
                        std::int64_t generation = 0);
    // Bytes placed as they are and not listed.
    void unlisted(const std::string& text);
    void free(std::int64_t number);

    // Where the latest revision has the object (its row as a section of this update would
    // repeat it); absent when it has none.
    [[nodiscard]] std::optional<Row> latestRow(std::int64_t number) const;
    // The offset the next byte written goes to.
    [[nodiscard]] std::int64_t position() const;

    // The rows of the section, in the order they are written; ops may add, repeat and reorder.
    std::vector<Row> rows;
    Form form = Form::table;
    // Written instead of the true /Prev, or no /Prev at all when set to a negative value.
    std::optional<std::int64_t> prev;
    // Written after "startxref" instead of the section's offset.
    std::optional<std::string> startxref;
    // Trailer entries written instead of the latest trailer's (value text), "" to leave one out.
    std::map<std::string, std::string> trailerEntries;

    // The whole file: the latest bytes, the update, its section, trailer and "%%EOF". Once.
    [[nodiscard]] Bytes finish();

private:
    [[nodiscard]] std::string trailerText() const;
    void writeTable(std::int64_t size);
    void writeStream(std::int64_t size);

    const Revision& latest_;
    Bytes out_;
    std::int64_t next_;
};

} // namespace RenderOracle
