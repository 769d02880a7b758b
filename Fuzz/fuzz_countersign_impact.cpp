// The countersign check on arbitrary bytes: an answer always comes back, nothing is thrown, the
// same bytes give the same answer, and only a certification's answer carries a permission.
#include "ZodivevErov/SignatureInspector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using ZodivevErov::SignatureInspector::CountersignImpact;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ZodivevErov::ByteView input(data, size);
    const auto impact = ZodivevErov::SignatureInspector::countersignImpact(input);
    const bool certification = impact.kind() == CountersignImpact::Kind::breaksCertification;
    if (certification != impact.permission().has_value()) std::abort();
    if (ZodivevErov::SignatureInspector::countersignImpact(input) != impact) std::abort();
    return 0;
}
