/*
 * Builds the incremental update that follows an existing PDF: the new objects, a cross-reference
 * section as a table or a stream, and the trailer with its link to the previous section. The
 * position of each object is planned from sizes before any bytes are joined, since the section has
 * to state those positions and its own. Offsets are kept as positions in the buffer and are
 * reduced by the header shift just for the text of the section. The original bytes are copied
 * unchanged in front of the update, and inconsistent numbering throws instead of producing a
 * broken file.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PAdESSealerDetail.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

namespace {

// A larger offset would lose its upper bits in the row, so appendRow refuses it.
constexpr std::int64_t largestStreamOffset = 0xFFFF'FFFFLL;  // field 2 holds four bytes
constexpr std::int64_t largestTableOffset = 9'999'999'999LL; // ten digits

[[noreturn]] void internalFailure(const std::string& what)
{
    throw SigningError::pdf("internal: " + what);
}

// Each run becomes a line with its first number and its count, followed by the entries. Object 7
// alone at offset 1234 gives "7 1" and then "0000001234 00000 n ". The generation is always 0,
// matching the object headers that objectBytes writes.
std::string tableEntries(const std::vector<PAdESSealer::Run>& runs)
{
    std::string out;
    for (const auto& [first, runOffsets] : runs) {
        out += std::to_string(first) + " " + std::to_string(runOffsets.size()) + "\n";
        for (const auto offset : runOffsets) {
            if (offset < 0 || offset > largestTableOffset) {
                throw SigningError::pdf("offset " + std::to_string(offset) +
                                        " does not fit a cross-reference table entry");
            }
            // An entry is exactly 20 bytes, because readers find one by multiplication, and the
            // array adds the terminating NUL. The range check above keeps the number within its
            // ten digits.
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                          static_cast<long long>(offset));
            out += entry;
        }
    }
    return out;
}

// The keys come in the map's own order, and contiguousRuns throws if that is not strictly
// ascending.
std::vector<std::int64_t> keysOf(const PAdESSealer::Offsets& offsets)
{
    std::vector<std::int64_t> keys;
    keys.reserve(offsets.size());
    for (const auto& entry : offsets)
        keys.push_back(entry.first);
    return keys;
}

// Where each listed object will stand, with the repaired source objects the update does not
// write, checked against the update's numbering.
PAdESSealer::Offsets plannedOffsets(const std::vector<std::pair<std::int64_t, Bytes>>& objects,
                                    std::int64_t L, const PAdESSealer::UpdateSource& facts,
                                    std::int64_t firstObjectAt)
{
    // The section may use L + 1 as its own object number and L + 2 as /Size, so both must still
    // fit.
    if (L < 0 || L > std::numeric_limits<std::int64_t>::max() - 2) {
        internalFailure("last object number " + std::to_string(L) + " out of range");
    }
    PAdESSealer::Offsets offsets;
    auto cursor = firstObjectAt;
    for (const auto& [number, bytes] : objects) {
        if (number < 1 || number > L) {
            internalFailure("object " + std::to_string(number) + " lies outside 1 to " +
                            std::to_string(L));
        }
        if (!offsets.emplace(number, cursor).second) {
            internalFailure("object " + std::to_string(number) + " written twice");
        }
        // With a start at 2000, objects 5 and 7 of 100 and 40 bytes get the offsets 2000 and 2100.
        // The order of the list decides the positions, not the object numbers.
        cursor += static_cast<std::int64_t>(bytes.size());
    }
    for (const auto& [number, offset] : facts.repairedOffsets) {
        if (number < 1 || number > L) {
            internalFailure("repaired object " + std::to_string(number) + " lies outside 1 to " +
                            std::to_string(L));
        }
        // emplace leaves an existing entry alone, so an object that the update rewrites keeps its
        // new position and the repaired old one is ignored.
        offsets.emplace(number, offset);
    }
    return offsets;
}

// The positions as the file states them: less the bytes before its header when its own
// offsets leave those out.
PAdESSealer::Offsets stated(const PAdESSealer::Offsets& offsets, std::int64_t headerShift)
{
    if (headerShift == 0) return offsets;
    PAdESSealer::Offsets moved;
    // With 10 bytes before the header, position 2000 is stated as 1990. Repaired offsets are
    // shifted as well and must therefore be supplied as positions in the buffer.
    for (const auto& [number, offset] : offsets)
        moved.emplace_hint(moved.end(), number, offset - headerShift);
    return moved;
}

} // namespace

// Groups neighbouring numbers into one run: 3, 4, 7 gives a run from 3 with two offsets and a run
// from 7 with one. Both cross-reference forms are built from it. A number without an offset, a
// duplicate or a descending number throws, and an empty list gives no runs.
std::vector<PAdESSealer::Run> PAdESSealer::contiguousRuns(const std::vector<std::int64_t>& sorted,
                                                          const Offsets& offsets)
{
    std::vector<Run> runs;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const auto number = sorted[k];
        const auto found = offsets.find(number);
        if (found == offsets.end()) {
            internalFailure("object " + std::to_string(number) + " has no offset");
        }
        if (k > 0 && number <= sorted[k - 1]) {
            internalFailure("object numbers are not strictly ascending at " +
                            std::to_string(number));
        }
        // runs.empty() is tested first, which keeps sorted[k - 1] from being read at k = 0.
        if (runs.empty() || number != sorted[k - 1] + 1) runs.push_back({number, {}});
        runs.back().second.push_back(found->second);
    }
    return runs;
}

// Writes one seven-byte row, numbers with the high byte first, in the widths declared by /W [1 4
// 2]. Type 1 with offset 2140, which is 0x085C, gives 01 00 00 08 5C 00 00.
void PAdESSealer::appendRow(Bytes& rows, std::uint8_t type, std::int64_t f2, std::uint16_t f3)
{
    if (f2 < 0 || f2 > largestStreamOffset) {
        throw SigningError::pdf("offset " + std::to_string(f2) +
                                " does not fit a cross-reference stream entry");
    }
    const auto value = static_cast<std::uint32_t>(f2);
    rows.insert(rows.end(),
                {type, static_cast<std::uint8_t>(value >> 24),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(f3 >> 8),
                 static_cast<std::uint8_t>(f3)});
}

// `objects` may come in any order but without duplicates, and each needs an offset. The stream's
// own number has to be among them if it is to be listed. The rows are stored plain: no /Filter is
// declared, and a cross-reference stream is not encrypted even in an encrypted PDF.
Bytes PAdESSealer::xrefStreamObject(std::int64_t xrefStmObj, std::int64_t size,
                                    std::int64_t rootObj, std::string_view trailerKeys,
                                    std::int64_t prev, const std::vector<std::int64_t>& objects,
                                    const Offsets& offsets)
{
    auto sorted = objects;
    std::sort(sorted.begin(), sorted.end());
    const auto runs = contiguousRuns(sorted, offsets);

    std::string index;
    Bytes rows;
    rows.reserve(sorted.size() * 7);
    for (const auto& [first, runOffsets] : runs) {
        // /Index is a flat list of pairs, first number and count, so the runs 3-4 and 7 give "3 2
        // 7 1". The rows must follow in the same order.
        if (!index.empty()) index += ' ';
        index += std::to_string(first) + " " + std::to_string(runOffsets.size());
        for (const auto offset : runOffsets)
            appendRow(rows, 1, offset, 0);
    }

    std::string head = std::to_string(xrefStmObj) + " 0 obj\n<< /Type /XRef /Size " +
                       std::to_string(size) + " /Root " + std::to_string(rootObj) + " 0 R ";
    head += trailerKeys;
    head += "/W [1 4 2] /Index [" + index + "] /Prev " + std::to_string(prev) + " /Length " +
            std::to_string(rows.size()) + " >>\nstream\n";
    static constexpr PDFTextView tail = "\nendstream\nendobj\n";

    Bytes out;
    out.reserve(head.size() + rows.size() + tail.size());
    append(out, head);
    out.insert(out.end(), rows.begin(), rows.end());
    append(out, tail);
    return out;
}

// A non-empty `encrypt` takes the place of `id`, so an /ID that the trailer needs has to be
// contained in it.
std::string PAdESSealer::trailerKeys(std::string_view info, std::string_view id,
                                     std::string_view encrypt)
{
    std::string keys(info);
    keys += encrypt.empty() ? id : encrypt;
    return keys;
}

// `source` must not be null. It is copied into the result, with no spare capacity requested.
PAdESSealer::AssembledUpdate
PAdESSealer::assembleUpdate(std::shared_ptr<const Bytes> source,
                            const std::vector<std::pair<std::int64_t, Bytes>>& objects,
                            std::int64_t L, const UpdateSource& facts)
{
    return detail::assembled(*source, detail::updateTail(*source, objects, L, facts), 0);
}

namespace detail {

UpdateTail updateTail(ByteView source, const std::vector<std::pair<std::int64_t, Bytes>>& objects,
                      std::int64_t L, const PAdESSealer::UpdateSource& facts)
{
    // Makes the first object start on a line of its own. The added byte belongs to the tail but
    // counts in every new position.
    const bool addsLineFeed = source.empty() || source.back() != '\n';
    const auto firstObjectAt = static_cast<std::int64_t>(source.size()) + (addsLineFeed ? 1 : 0);
    auto offsets = plannedOffsets(objects, L, facts, firstObjectAt);
    // The section's position follows from the sizes alone: a source of 1999 bytes without a final
    // line feed and objects of 100 and 40 bytes put it at 2140.
    auto sectionAt = firstObjectAt;
    for (const auto& object : objects)
        sectionAt += static_cast<std::int64_t>(object.second.size());

    // The section is small and built first, so the tail is sized once.
    Bytes section;
    const auto shift = facts.headerShift;
    // previousStartxref is a position in the buffer, so it is shifted like the other offsets to
    // agree with what the file states.
    const auto prev = facts.previousStartxref - shift;
    if (facts.usesXRefStream) {
        const auto stream = L + 1;
        // A cross-reference stream is an object too and lists itself, so its entry must be added
        // before the keys are collected below.
        offsets[stream] = sectionAt;
        section = PAdESSealer::xrefStreamObject(stream, stream + 1, facts.rootObjectNumber,
                                                facts.trailerKeys, prev, keysOf(offsets),
                                                stated(offsets, shift));
        append(section, "startxref\n" + std::to_string(sectionAt - shift) + "\n%%EOF\n");
    } else {
        append(section, "xref\n");
        append(section,
               tableEntries(PAdESSealer::contiguousRuns(keysOf(offsets), stated(offsets, shift))));
        // The table takes no object number, so /Size is L + 1 here and one less than in the stream
        // form.
        append(section, "trailer\n<< /Size " + std::to_string(L + 1) + " /Root " +
                            std::to_string(facts.rootObjectNumber) + " 0 R ");
        append(section, facts.trailerKeys);
        append(section, "/Prev " + std::to_string(prev) + " >>\nstartxref\n" +
                            std::to_string(sectionAt - shift) + "\n%%EOF\n");
    }

    UpdateTail tail;
    tail.bytes.reserve(
        static_cast<std::size_t>(sectionAt - static_cast<std::int64_t>(source.size())) +
        section.size());
    if (addsLineFeed) tail.bytes.push_back('\n');
    for (const auto& object : objects)
        tail.bytes.insert(tail.bytes.end(), object.second.begin(), object.second.end());
    tail.bytes.insert(tail.bytes.end(), section.begin(), section.end());
    // These remain buffer positions without the header shift, so callers can index the assembled
    // file with them directly.
    tail.offsets = std::move(offsets);
    return tail;
}

// The offsets need no adjustment, as updateTail already counted them from the start of the source.
// `spare` reserves room so that the caller can append that many bytes without a reallocation.
PAdESSealer::AssembledUpdate assembled(ByteView source, UpdateTail tail, std::size_t spare)
{
    PAdESSealer::AssembledUpdate update;
    update.file.reserve(source.size() + tail.bytes.size() + spare);
    update.file.insert(update.file.end(), source.begin(), source.end());
    update.file.insert(update.file.end(), tail.bytes.begin(), tail.bytes.end());
    update.offsets = std::move(tail.offsets);
    return update;
}

} // namespace detail

} // namespace ZodivevErov
