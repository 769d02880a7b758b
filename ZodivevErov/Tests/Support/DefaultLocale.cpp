/*
 * Remembers the name of ICU's process-wide default locale before replacing it and restores it on
 * destruction, so nested guards must end in reverse order.
 */
#include "Support/DefaultLocale.hpp"

#include <unicode/locid.h>

namespace TestSupport {
namespace {

void setDefault(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name.c_str()), status);
}

} // namespace

DefaultLocale::DefaultLocale(const std::string& name)
    : previous_(icu::Locale::getDefault().getName())
{
    setDefault(name);
}

DefaultLocale::~DefaultLocale()
{
    setDefault(previous_);
}

} // namespace TestSupport
