#include "ZodivevErov/PDFReader.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "Platform/Compression.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFCharacterPrefix.hpp"

namespace ZodivevErov {

namespace {

[[noreturn]] void failInvalidParms(const PDFReader::DecodeParms& parms)
{
    throw SigningError::pdf("invalid /DecodeParms (/Colors " + std::to_string(parms.colors) +
                            ", /Columns " + std::to_string(parms.columns) + ", /BitsPerComponent " +
                            std::to_string(parms.bitsPerComponent) + ")");
}

// a * b, or absent when either is negative or the product does not fit.
std::optional<std::int64_t> checkedProduct(std::int64_t a, std::int64_t b)
{
    if (a < 0 || b < 0) return std::nullopt;
    if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return std::nullopt;
    return a * b;
}

// The bytes of one row (without a filter-type byte): (colors × columns × bits + 7) / 8.
std::int64_t rowBytes(const PDFReader::DecodeParms& parms, std::int64_t bitsPerComponent)
{
    const auto samples = checkedProduct(parms.colors, parms.columns);
    const auto bits = samples ? checkedProduct(*samples, bitsPerComponent) : std::nullopt;
    // The +7 and the filter-type byte added later both need room below the maximum.
    if (!bits || *bits > std::numeric_limits<std::int64_t>::max() - 8) failInvalidParms(parms);
    const std::int64_t length = (*bits + 7) / 8;
    if (length == 0) throw SigningError::pdf("/DecodeParms yields a zero-length row");
    return length;
}

// Checked before anything is allocated, so that no row size from a file sizes a buffer.
void requireWholeRows(std::size_t length, std::int64_t rowSize)
{
    if (length % static_cast<std::uint64_t>(rowSize) != 0) {
        throw SigningError::pdf("predicted stream length " + std::to_string(length) +
                                " is not a multiple of the row size " + std::to_string(rowSize));
    }
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

} // namespace

ByteView PDFReader::streamData(std::int64_t objNum, std::int64_t offset, PDFTextView dict,
                               ByteView file)
{
    const auto size = static_cast<std::int64_t>(file.size());
    const auto isLineEnd = [&](std::int64_t i) {
        return i < size && (file[static_cast<std::size_t>(i)] == '\n' ||
                            file[static_cast<std::size_t>(i)] == '\r');
    };
    // The keyword counts only when a line end follows it ("stream " + LF does not).
    std::optional<std::int64_t> keyword = firstRange("stream", file, offset);
    while (keyword && !isLineEnd(*keyword + 6))
        keyword = firstRange("stream", file, *keyword + 1);
    if (!keyword) {
        throw SigningError::pdf("object " + std::to_string(objNum) + ": no stream keyword");
    }
    std::int64_t start = *keyword + 6;
    if (file[static_cast<std::size_t>(start)] == '\r' && start + 1 < size &&
        file[static_cast<std::size_t>(start + 1)] == '\n') {
        ++start;
    }
    ++start;

    // An indirect /Length is never resolved here: its object may not be readable yet.
    if (!objectRef("/Length", dict)) {
        if (const auto length = intValue("/Length", dict); length && *length <= size - start) {
            return file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(*length));
        }
    }
    const auto endKeyword = firstRange("endstream", file, start);
    if (!endKeyword) throw SigningError::pdf("object " + std::to_string(objNum) + ": no endstream");
    std::int64_t end = *endKeyword;
    if (end > start && file[static_cast<std::size_t>(end - 1)] == '\n') --end;
    if (end > start && file[static_cast<std::size_t>(end - 1)] == '\r') --end;
    return file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

Bytes PDFReader::decodeStream(ByteView payload, PDFTextView dict)
{
    return *decodeStreamWithin(payload, dict, std::numeric_limits<std::size_t>::max());
}

std::optional<Bytes> PDFReader::decodeStreamWithin(ByteView payload, PDFTextView dict,
                                                   std::size_t allowance)
{
    if (dict.find("/Filter") == PDFTextView::npos) {
        if (payload.size() > allowance) return std::nullopt;
        return Bytes(payload.begin(), payload.end());
    }
    // Plain substring tests: a filter array naming FlateDecode among others is decoded as
    // FlateDecode alone, and the abbreviation /Fl is refused.
    if (dict.find("/FlateDecode") == PDFTextView::npos) {
        throw SigningError::pdf("unsupported stream /Filter (only /FlateDecode handled): " +
                                quotedInMessage(characterPrefix(dict, 120)));
    }
    auto inflated = inflateWithin(payload, allowance);
    // Undoing a predictor never makes the data longer.
    if (!inflated) return std::nullopt;
    if (const auto parms = decodeParms(dict)) return undoPredictor(*inflated, *parms);
    return inflated;
}

std::optional<PDFReader::DecodeParms> PDFReader::decodeParms(PDFTextView dict)
{
    auto after = PDFByteUtilities::indexAfterName("/DecodeParms", dict);
    if (!after) after = PDFByteUtilities::indexAfterName("/DP", dict);
    if (!after) return std::nullopt;

    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(dict.data()), dict.size());
    std::int64_t position = skipWhitespace(bytes, *after);
    if (matches("null", bytes, position)) return std::nullopt;
    // One entry per filter: the first that is not null is the one used.
    if (matches("[", bytes, position)) {
        position = skipWhitespace(bytes, position + 1);
        while (matches("null", bytes, position))
            position = skipWhitespace(bytes, position + 4);
        if (matches("]", bytes, position)) return std::nullopt;
    }
    if (!matches("<<", bytes, position)) {
        throw SigningError::pdf("unsupported /DecodeParms form (expected a dictionary)");
    }
    const PDFText parms = dictionaryBody(bytes, position);
    const auto predictor = intValue("/Predictor", parms);
    if (!predictor || *predictor == 1) return std::nullopt;
    return DecodeParms{*predictor, intValue("/Colors", parms).value_or(1),
                       intValue("/BitsPerComponent", parms).value_or(8),
                       intValue("/Columns", parms).value_or(1)};
}

Bytes PDFReader::inflate(ByteView zlibData)
{
    return *inflateWithin(zlibData, std::numeric_limits<std::size_t>::max());
}

std::optional<Bytes> PDFReader::inflateWithin(ByteView zlibData, std::size_t allowance)
{
    // Two header bytes and four checksum bytes around at least one byte of data.
    if (zlibData.size() < 7) throw SigningError::pdf("flate stream too short");
    const unsigned header = zlibData[0] * 256U + zlibData[1];
    if ((zlibData[0] & 0x0F) != 8 || header % 31 != 0) {
        throw SigningError::pdf("not a zlib/deflate stream");
    }
    return rawInflateWithin(zlibData.subspan(2, zlibData.size() - 6), allowance);
}

Bytes PDFReader::rawInflate(ByteView deflated)
{
    return *rawInflateWithin(deflated, std::numeric_limits<std::size_t>::max());
}

std::optional<Bytes> PDFReader::rawInflateWithin(ByteView deflated, std::size_t allowance)
{
    // Decoders that fill a fixed buffer, starting at 8 × max(input, 512) bytes and doubling up
    // to 64 MiB, accept exactly the outputs below the larger of that first buffer and 64 MiB;
    // one streaming pass with that bound accepts and refuses the same inputs.
    constexpr std::size_t growthFactor = 8;
    const std::size_t input = std::max<std::size_t>(deflated.size(), 512);
    const std::size_t firstBuffer = input > std::numeric_limits<std::size_t>::max() / growthFactor
                                        ? std::numeric_limits<std::size_t>::max()
                                        : input * growthFactor;
    const std::size_t maxOutput = std::max(firstBuffer, maxInflatedSize) - 1;
    const bool allowanceBinds = allowance < maxOutput;

    auto result = Platform::inflateRaw(deflated, allowanceBinds ? allowance : maxOutput);
    switch (result.outcome) {
    case Platform::InflateOutcome::tooLarge:
        if (allowanceBinds) return std::nullopt;
        throw SigningError::pdf("flate output exceeds " + std::to_string(maxInflatedSize) +
                                " bytes");
    case Platform::InflateOutcome::corrupt: throw SigningError::pdf("flate decode failed");
    case Platform::InflateOutcome::complete:
    case Platform::InflateOutcome::truncated:
        // Data cut before its final block still yields what it holds: files whose last block
        // was lost are common, and readers of PDF keep their content. Only nothing at all is
        // a failure.
        if (result.output.empty()) throw SigningError::pdf("flate decode failed");
        return std::move(result.output);
    }
    throw SigningError::pdf("flate decode failed");
}

Bytes PDFReader::undoPredictor(ByteView data, const DecodeParms& parms)
{
    const auto bits = parms.bitsPerComponent;
    if (parms.colors < 1 || parms.columns < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
        failInvalidParms(parms);
    }
    if (parms.predictor == 2) return undoTIFFPredictor(data, parms);
    if (parms.predictor >= 10 && parms.predictor <= 15) return undoPNGPredictor(data, parms);
    throw SigningError::pdf("unsupported /Predictor " + std::to_string(parms.predictor));
}

Bytes PDFReader::undoPNGPredictor(ByteView data, const DecodeParms& parms)
{
    const std::int64_t rowLength = rowBytes(parms, parms.bitsPerComponent);
    requireWholeRows(data.size(), rowLength + 1);
    if (data.empty()) return {};

    // rowLength < data.size() now, so these sizes come from data that exists.
    const auto row = static_cast<std::size_t>(rowLength);
    // colors × bitsPerComponent fits: rowBytes checked it times columns (at least 1).
    const auto pixel = static_cast<std::size_t>(
        std::max<std::int64_t>((parms.colors * parms.bitsPerComponent + 7) / 8, 1));
    const std::size_t rows = data.size() / (row + 1);
    Bytes out(rows * row);
    const Bytes zeroRow(row, 0);

    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = data.data() + r * (row + 1);
        const std::uint8_t type = in[0];
        ++in;
        std::uint8_t* current = out.data() + r * row;
        const std::uint8_t* above = r == 0 ? zeroRow.data() : current - row;
        switch (type) {
        case 0: std::copy(in, in + row, current); break;
        case 1:
            for (std::size_t i = 0; i < row; ++i) {
                const int a = i >= pixel ? current[i - pixel] : 0;
                current[i] = static_cast<std::uint8_t>(in[i] + a);
            }
            break;
        case 2:
            for (std::size_t i = 0; i < row; ++i) {
                current[i] = static_cast<std::uint8_t>(in[i] + above[i]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < row; ++i) {
                const int a = i >= pixel ? current[i - pixel] : 0;
                current[i] = static_cast<std::uint8_t>(in[i] + (a + above[i]) / 2);
            }
            break;
        case 4:
            for (std::size_t i = 0; i < row; ++i) {
                const int a = i >= pixel ? current[i - pixel] : 0;
                const int c = i >= pixel ? above[i - pixel] : 0;
                current[i] = static_cast<std::uint8_t>(in[i] + paeth(a, above[i], c));
            }
            break;
        default: throw SigningError::pdf("unsupported PNG filter type " + std::to_string(type));
        }
    }
    return out;
}

Bytes PDFReader::undoTIFFPredictor(ByteView data, const DecodeParms& parms)
{
    if (parms.bitsPerComponent != 8) {
        throw SigningError::pdf("/Predictor 2 with /BitsPerComponent " +
                                std::to_string(parms.bitsPerComponent) + " is not handled");
    }
    const std::int64_t rowLength = rowBytes(parms, 8);
    requireWholeRows(data.size(), rowLength);

    Bytes out(data.begin(), data.end());
    const auto row = static_cast<std::size_t>(rowLength);
    // colors <= rowLength, since columns >= 1 gave a row of at least one byte.
    const auto colors = static_cast<std::size_t>(parms.colors);
    for (std::size_t start = 0; start < out.size(); start += row) {
        std::uint8_t* current = out.data() + start;
        for (std::size_t i = colors; i < row; ++i) {
            current[i] = static_cast<std::uint8_t>(current[i] + current[i - colors]);
        }
    }
    return out;
}

} // namespace ZodivevErov
