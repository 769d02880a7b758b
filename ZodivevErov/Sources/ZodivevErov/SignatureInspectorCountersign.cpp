#include <exception>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

namespace ZodivevErov::SignatureInspector {

namespace {

// The rules once the catalog is in hand; the structure look-ups report trouble as absent values.
CountersignImpact impactOf(PDFTextView rootDict, const PDFReader& reader)
{
    const auto permission = PDFStructure::readDocMDPPermission(rootDict, reader);
    if (permission == 1) return CountersignImpact::breaksCertification(1);
    const auto form = PDFStructure::resolveAcroForm(rootDict, reader);
    // A certification that allows form filling or annotation still accepts a signature, but
    // only in a signature field that is already there and still empty.
    if (permission) {
        if (!form || PDFStructure::fieldInventory(form, reader).unsignedWidgets.empty())
            return CountersignImpact::breaksCertification(*permission);
    }
    return PDFStructure::fieldLockMatches(form, std::nullopt, reader)
               ? CountersignImpact::breaksFieldLock()
               : CountersignImpact::safe();
}

} // namespace

CountersignImpact countersignImpact(ByteView pdf)
{
    try {
        const auto reader = PDFReader::parse(Bytes(pdf.begin(), pdf.end()));
        const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
        if (!root) return CountersignImpact::safe();
        const auto rootDict =
            PDFReader::dictionaryBody(ByteText::bytesOf(reader.objectBodyView(*root)), 0);
        return impactOf(rootDict, reader);
    } catch (const std::exception&) {
        // An unparseable file or an unreadable catalog; a caller that needs to know re-parses.
        return CountersignImpact::safe();
    }
}

} // namespace ZodivevErov::SignatureInspector
