#include "Helper/Shared/HelperPDFStatus.hpp"

#include "ZodivevErov/UnicodeText.hpp"

namespace Helper {

std::optional<std::string> HelperPDFStatus::humanizeName(const std::optional<std::string>& name)
{
    if (!name) return std::nullopt;
    std::string trimmed = ZodivevErov::UnicodeText::trimmed(*name);
    if (trimmed.empty()) return std::nullopt;
    // Certificates often carry names wholly in capitals; they read as names once capitalised.
    if (ZodivevErov::UnicodeText::hasOnlyCapitalLetters(trimmed)) {
        return ZodivevErov::UnicodeText::capitalizedWordsInDefaultLocale(trimmed);
    }
    return trimmed;
}

} // namespace Helper
