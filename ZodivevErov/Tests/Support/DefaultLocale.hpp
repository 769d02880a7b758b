#pragma once

#include <string>

// Sets ICU's default locale for the guard's lifetime, to show that the library's text rules
// never depend on it.
namespace TestSupport {

class DefaultLocale {
public:
    explicit DefaultLocale(const std::string& name);
    ~DefaultLocale();
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    std::string previous_;
};

} // namespace TestSupport
