/*
 * Turns the text table of trust anchors into a hash map and answers look-ups by certificate
 * fingerprint. parse() cuts each chunk into lines, parseLine() splits a line into five fields and
 * resolves the provider index to a name, and entries() runs this once over the built-in chunks and
 * keeps the result. lookup() lower-cases its argument but keys are stored as the table spells
 * them, so a table must give its fingerprints in lower case.
 */
#include "ZodivevErov/TrustListAnchors.hpp"

#include "ZodivevErov/ByteText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace ZodivevErov {

std::string_view rawValue(TrustAnchorRegime regime) noexcept
{
    switch (regime) {
    case TrustAnchorRegime::zertes: return "zertes";
    case TrustAnchorRegime::eidas: return "eidas";
    case TrustAnchorRegime::both: return "both";
    case TrustAnchorRegime::sgPKI: return "sgPKI";
    }
    return {};
}

std::optional<TrustAnchorRegime> trustAnchorRegimeFromRawValue(std::string_view text) noexcept
{
    // The search goes through rawValue(), so each spelling is kept in one place. A new regime must
    // join this list too, or its text stays unrecognised.
    for (auto regime : {TrustAnchorRegime::zertes, TrustAnchorRegime::eidas,
                        TrustAnchorRegime::both, TrustAnchorRegime::sgPKI}) {
        if (rawValue(regime) == text) return regime;
    }
    return std::nullopt;
}

std::string_view rawValue(TrustAnchorServiceKind kind) noexcept
{
    return kind == TrustAnchorServiceKind::qca ? "qca" : "qtst";
}

std::optional<TrustAnchorServiceKind>
trustAnchorServiceKindFromRawValue(std::string_view text) noexcept
{
    if (text == "qca") return TrustAnchorServiceKind::qca;
    if (text == "qtst") return TrustAnchorServiceKind::qtst;
    return std::nullopt;
}

namespace {

// An optional sign, then decimal digits only; absent on anything else or on overflow.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // The sign is applied last, so "-5" is 5 here. Capping the magnitude at INT64_MAX keeps both
    // the cast and the negation from overflowing.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

TrustAnchorRegime regimeFromLetter(std::string_view letter)
{
    if (letter == "z") return TrustAnchorRegime::zertes;
    if (letter == "b") return TrustAnchorRegime::both;
    if (letter == "s") return TrustAnchorRegime::sgPKI;
    // Any other text, an empty field included, reads as eidas and does not drop the line.
    return TrustAnchorRegime::eidas;
}

// fingerprint|regime|territory|provider index|kind
void parseLine(std::string_view line, std::span<const std::string_view> providers,
               TrustListAnchors::Entries& entries)
{
    std::array<std::string_view, 5> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        auto bar = line.find('|', start);
        if (count == fields.size()) return; // a sixth field
        // Without a further bar the field runs to the end of the line. Empty fields are kept and
        // counted, so "ab||CH|0|c" still has five.
        fields[count++] = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (count != fields.size()) return;
    auto index = parseSignedDecimal(fields[3]);
    // The subscript below has no range check of its own. With three providers "2" is accepted,
    // while "3", "-1" or "x" drops the line.
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= providers.size()) return;
    entries.insert_or_assign(
        std::string(fields[0]),
        TrustAnchor{regimeFromLetter(fields[1]), std::string(fields[2]),
                    std::string(providers[static_cast<std::size_t>(*index)]),
                    fields[4] == "c" ? TrustAnchorServiceKind::qca : TrustAnchorServiceKind::qtst});
}

} // namespace

TrustListAnchors::Entries TrustListAnchors::parse(std::span<const std::string_view> chunks,
                                                  std::span<const std::string_view> providers)
{
    std::size_t lineCount = 0;
    // LFs plus one is an upper bound on a chunk's lines, since blank lines and a trailing LF count
    // as well; reserving that many avoids rehashing during the parse.
    for (auto chunk : chunks)
        lineCount += std::count(chunk.begin(), chunk.end(), '\n') + 1;
    Entries entries;
    entries.reserve(lineCount);
    for (auto chunk : chunks) {
        for (std::size_t start = 0; start <= chunk.size();) {
            // A last line without LF ends at the chunk's size. For "ab\ncd" the lines are [0, 2)
            // and [3, 5), then start becomes 6 and the loop ends. A line cannot continue into the
            // next chunk.
            auto end = std::min(chunk.find('\n', start), chunk.size());
            if (end > start) parseLine(chunk.substr(start, end - start), providers, entries);
            start = end + 1;
        }
    }
    return entries;
}

const TrustListAnchors::Entries& TrustListAnchors::entries()
{
    static const Entries builtIn = parse(chunks(), providers());
    return builtIn;
}

std::optional<TrustAnchor> TrustListAnchors::lookup(std::string_view certSHA256Hex,
                                                    const Entries& entries)
{
    auto found = entries.find(ByteText::asciiLowercased(certSHA256Hex));
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

std::optional<TrustAnchor> TrustListAnchors::lookup(std::string_view certSHA256Hex)
{
    return lookup(certSHA256Hex, entries());
}

} // namespace ZodivevErov
