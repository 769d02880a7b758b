#pragma once

#include <optional>

#include "ZodivevErov/Bytes.hpp"

// What the openssl program says of our fixtures and of the corpus, for differential tests.
namespace TestSupport {

// Whether `openssl cms -verify -binary -inform DER -noverify` accepts the signature: detached
// over `content` when it is given, else over the content the CMS carries. The signer's chain is
// not checked. Absent without the openssl program.
[[nodiscard]] std::optional<bool>
opensslVerifiesCMS(const ZodivevErov::Bytes& cms, const std::optional<ZodivevErov::Bytes>& content);

} // namespace TestSupport
