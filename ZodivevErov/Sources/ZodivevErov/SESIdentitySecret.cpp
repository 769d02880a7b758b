/*
 * Writes a certificate and its private key as one PEM-like text and reads such a text back. Both
 * directions build their BEGIN and END lines with boundaryLine, so the spelling cannot drift apart
 * between them. The reader splits the text into lines, then walks block by block with a single
 * index and gives up at the first thing it does not expect, never returning a partial result.
 */
#include <vector>

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/SESIdentityDetail.hpp"

namespace ZodivevErov::detail {

namespace {

constexpr std::string_view certificateLabel = "CERTIFICATE";
constexpr std::string_view keyLabel = "PRIVATE KEY";
constexpr std::string_view boundary = "-----";
constexpr std::size_t lineLength = 64;

std::string boundaryLine(std::string_view word, std::string_view label)
{
    std::string line(boundary);
    line += word;
    line += ' ';
    line += label;
    line += boundary;
    return line;
}

void appendBlock(std::string& out, std::string_view label, ByteView der)
{
    const std::string text = encodeBase64(der);
    out += boundaryLine("BEGIN", label);
    out += '\n';
    // Base64 of 130 characters gives lines of 64, 64 and 2. An empty der gives no line at all, a
    // block that decodeIdentitySecret refuses.
    for (std::size_t at = 0; at < text.size(); at += lineLength) {
        out += std::string_view(text).substr(at, lineLength);
        out += '\n';
    }
    out += boundaryLine("END", label);
    out += '\n';
}

// The lines of the text; the line feed that ends the last one is no line of its own.
std::vector<std::string_view> linesOf(std::string_view text)
{
    // The entries are views into the text, which must outlive them. A blank line stays as an empty
    // entry, so that the decoder can see and refuse it.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::string encodeIdentitySecret(ByteView certificateDER, ByteView pkcs8DER)
{
    std::string out;
    appendBlock(out, certificateLabel, certificateDER);
    appendBlock(out, keyLabel, pkcs8DER);
    return out;
}

std::optional<StoredIdentity> decodeIdentitySecret(std::string_view secret)
{
    std::optional<Bytes> certificate;
    std::optional<Bytes> key;
    const auto lines = linesOf(secret);
    for (std::size_t i = 0; i < lines.size();) {
        const bool isCertificate = lines[i] == boundaryLine("BEGIN", certificateLabel);
        if (!isCertificate && lines[i] != boundaryLine("BEGIN", keyLabel)) return std::nullopt;
        const std::string_view label = isCertificate ? certificateLabel : keyLabel;
        std::optional<Bytes>& slot = isCertificate ? certificate : key;
        // A second block of the same label is refused rather than replacing the first.
        if (slot) return std::nullopt;
        const std::string end = boundaryLine("END", label);
        std::string joined;
        for (++i; i < lines.size() && lines[i] != end; ++i) {
            // A line starting with five hyphens here is a nested BEGIN or the END of another
            // label; base64 has no hyphen in its standard alphabet.
            if (lines[i].empty() || lines[i].starts_with(boundary)) return std::nullopt;
            joined += lines[i];
        }
        if (i == lines.size()) return std::nullopt; // unterminated
        // Steps past the END line, so the next round must find a BEGIN line or the end of the
        // text.
        ++i;
        slot = decodeBase64(joined);
        if (!slot || slot->empty()) return std::nullopt;
    }
    // Reached for an empty text and for one with only a key; a missing key is allowed.
    if (!certificate) return std::nullopt;
    return StoredIdentity{std::move(*certificate), std::move(key)};
}

} // namespace ZodivevErov::detail
