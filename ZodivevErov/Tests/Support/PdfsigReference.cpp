/*
 * Turns the text report of pdfsig into one record per signature. A "Signature #" line opens a
 * record, and the labelled lines after it fill the newest one until the next such line. Running
 * the tool and parsing its text are separate steps, so a saved report takes the same path as a
 * fresh one.
 */
#include "Support/PdfsigReference.hpp"

#include "Support/SharedData.hpp"

#include <charconv>
#include <sstream>
#include <string_view>

namespace TestSupport {

namespace {

std::optional<std::string> after(const std::string& line, std::string_view label)
{
    if (!line.starts_with(label)) return std::nullopt;
    return line.substr(label.size());
}

// The last decimal number of the text: "[0 - 690], [6692 - 7092]" gives 7092.
std::optional<std::int64_t> lastNumber(const std::string& text)
{
    // Finds the last digit, then walks back over its run: in "[0 - 690], [6692 - 7092]" the run is
    // 7092. Text without digits, or a number too large for 64 bits, gives no value.
    const auto end = text.find_last_of("0123456789");
    if (end == std::string::npos) return std::nullopt;
    auto start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    std::int64_t value = 0;
    const auto [ptr, error] = std::from_chars(text.data() + start, text.data() + end + 1, value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

} // namespace

std::vector<PdfsigSignature> pdfsigListing(const std::string& listing)
{
    std::vector<PdfsigSignature> signatures;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Signature #")) {
            signatures.emplace_back();
            continue;
        }
        // Lines before the first signature header have no record to go to, and back() on an empty
        // vector would be undefined.
        if (signatures.empty()) continue;
        auto& current = signatures.back();
        // Labels must match from the line's start, indentation included. Lines that match no label
        // are ignored.
        if (const auto value = after(line, "  - Signature Validation: ")) {
            current.validation = *value;
        } else if (const auto type = after(line, "  - Signature Type: ")) {
            current.subFilter = *type;
        } else if (const auto name = after(line, "  - Signer Certificate Common Name: ")) {
            current.signerName = *name;
        } else if (const auto ranges = after(line, "  - Signed Ranges: ")) {
            current.signedEnd = lastNumber(*ranges);
        } else if (line == "  - Total document signed") {
            // When neither of the two lines appears, totalDocument stays unset, which differs from
            // false.
            current.totalDocument = true;
        } else if (line == "  - Not total document signed") {
            current.totalDocument = false;
        }
    }
    return signatures;
}

std::vector<PdfsigSignature> pdfsigSignatures(const std::filesystem::path& file)
{
    return pdfsigListing(runCommand("pdfsig -nocert -no-ocsp " + quoted(file) + " 2>&1").output);
}

bool isDigestVerdict(const std::string& validation)
{
    return validation == "Signature is Valid." || validation == "Digest Mismatch." ||
           validation == "Signature is Invalid.";
}

} // namespace TestSupport
