#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Support/SharedData.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

// qpdf's own reading of a file, for differential tests: its cross-reference listing, its JSON
// (version 2) of every object, and the comparison of our parsed values with that JSON. Callers
// check haveProgram("qpdf") first.
namespace TestSupport {

// Every entry of `qpdf --show-xref`: "N/G: uncompressed; offset = O" and
// "N/G: compressed; stream = S, index = I".
[[nodiscard]] std::map<std::int64_t, ZodivevErov::PDFReader::Location>
qpdfXref(const std::filesystem::path& file);
// The same entries from text qpdf wrote earlier; other lines are passed over.
[[nodiscard]] std::map<std::int64_t, ZodivevErov::PDFReader::Location>
qpdfXrefListing(const std::string& listing);

// The "qpdf" part of `qpdf --json=2`: objects under "obj:N G R", and "trailer". Null when qpdf
// writes no JSON.
[[nodiscard]] nlohmann::json qpdfObjects(const std::filesystem::path& file);

// A name as qpdf's JSON writes it ("/Name", or "n:/Name" with #xx escapes), without its slash.
[[nodiscard]] std::string qpdfJSONName(const std::string& text);

// "N G R" as qpdf's JSON writes a reference.
[[nodiscard]] std::optional<ZodivevErov::PDFValue::Ref> qpdfJSONReference(std::string_view text);

// Empty when the value is what qpdf's JSON says, else where and how it differs. Text strings
// ("u:") hold UTF-8 converted from UTF-16 or PDFDocEncoding; UTF-16 ones are converted back, of
// the others only ASCII ones are compared byte for byte.
[[nodiscard]] std::string qpdfMismatch(const ZodivevErov::PDFValue& value,
                                       const nlohmann::json& expected, const std::string& path);

} // namespace TestSupport
