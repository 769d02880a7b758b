// The ASN.1 reader on arbitrary bytes, with a DER round trip: whatever parses must write out in
// DER form, read back to the same tree, and write out identically a second time.
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/DistinguishedName.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include <cstdlib>

using namespace ZodivevErov;

namespace {

bool sameTree(const ASN1::Node& a, const ASN1::Node& b)
{
    if (a.identifier() != b.identifier() || a.isConstructed() != b.isConstructed()) return false;
    if (a.isPrimitive()) {
        return std::equal(a.content().begin(), a.content().end(), b.content().begin(),
                          b.content().end());
    }
    if (a.children().size() != b.children().size()) return false;
    for (std::size_t i = 0; i < a.children().size(); ++i) {
        if (!sameTree(a.children()[i], b.children()[i])) return false;
    }
    return true;
}

void visit(const ASN1::Node& node)
{
    (void)ASN1::decodeObjectIdentifier(node);
    (void)ASN1::decodeInteger(node);
    (void)SignedCMS::parseASN1Time(node);
    (void)SignedCMS::algorithmOID(node);
    (void)DistinguishedName::read(node);
    (void)ASN1::parseContent(node);
    for (const ASN1::Node& child : node.children())
        visit(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    (void)SignedCMS::trimmedToOuterLength(input);
    const auto node = ASN1::parse(input);
    if (!node) return 0;
    visit(*node);

    const Bytes der = ASN1::DER::encode(*node);
    const auto reread = ASN1::parse(der);
    if (!reread || !sameTree(*node, *reread)) std::abort();
    if (ASN1::DER::encode(*reread) != der) std::abort();
    return 0;
}
