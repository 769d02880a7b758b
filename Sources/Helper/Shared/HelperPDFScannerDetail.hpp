#pragma once

#include <functional>

#include "Platform/Files.hpp"

namespace Helper::HelperPDFScanner::detail {

// A cloud service's placeholder whose contents are not on the disk: a regular file with a size
// but no allocated block on a FUSE file system. `isOnFUSE` is asked only for such a file.
[[nodiscard]] bool isCloudPlaceholder(const Platform::FileStatus& status,
                                      const std::function<bool()>& isOnFUSE);

} // namespace Helper::HelperPDFScanner::detail
