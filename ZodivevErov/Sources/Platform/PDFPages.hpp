#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// The pages of a PDF as poppler reads and extracts them, in our process. Only documents the user
// chose to sign reach it (a repaired source checked against its sealed form, or a file that
// declares encryption): never arbitrary files.
namespace Platform::PDFPages {

struct Document {
    bool opened = false;
    // The empty user password did not open the file (only when not opened).
    bool passwordRequired = false;
    // The text of every page in page order (UTF-8); a page without text gives an empty string.
    std::vector<std::string> pageTexts;
};

// The file opened with the empty password, without a copy of its bytes; never throws.
[[nodiscard]] Document read(ZodivevErov::ByteView pdf);

// Tests replace the page reader process-wide while an Override lives and get the one it
// replaced back when it ends; overrides end in the reverse order of their start.
using Reader = std::function<Document(ZodivevErov::ByteView)>;

class Override {
public:
    explicit Override(Reader reader);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    Reader previous_;
};

} // namespace Platform::PDFPages
