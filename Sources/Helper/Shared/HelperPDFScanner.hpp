#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Helper/Shared/HelperPDFStatus.hpp"

namespace Helper::HelperPDFScanner {

// One version of a file, from lstat: the status cache's key.
struct FileMetadata {
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// A classification with what the desktop-search attributes need. The default value is the
// inspection of a file that does not count as signed.
struct DetailedInspection {
    HelperPDFStatus status;
    std::vector<std::string> signers; // humanised, without repeats, in signature order
    std::optional<std::chrono::sys_seconds> signedDate; // the latest among counted signatures
    std::size_t signatureCount = 0;                     // document time stamps not counted
    std::optional<std::string> standardLabel;           // only for advanced and qualified
    bool isElectronicSeal = false; // every counted signature, at least one, is a seal
    friend bool operator==(const DetailedInspection&, const DetailedInspection&) = default;
};

} // namespace Helper::HelperPDFScanner
