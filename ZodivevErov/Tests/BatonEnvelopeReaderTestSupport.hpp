#pragma once

#include "BatonEnvelopeTestSupport.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/BatonEnvelopeDetail.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Envelope documents for the reader's tests, built with TestPDF: a catalog (1), its page tree
// (2, 3), a form (4) whose fields are the given objects, and the envelope under /PieceInfo
// (5), /NorvelSign (6) and /Private (7), each of those an object of its own or written inline.
namespace BatonReaderTest {

using ZodivevErov::Bytes;
using ZodivevErov::SignatureInspector::Integrity;
using ZodivevErov::SignatureInspector::SignatureInfo;

// A manifest as stored: the Base64 of the envelope's JSON.
inline std::string manifestOf(const ZodivevErov::BatonEnvelope& envelope)
{
    const auto json = envelope.toJSON();
    return ZodivevErov::encodeBase64(
        ZodivevErov::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// The three slots A, B and C.
inline ZodivevErov::BatonEnvelope abc()
{
    return BatonTest::envelope(
        {BatonTest::slot(0, "A"), BatonTest::slot(1, "B"), BatonTest::slot(2, "C")});
}

struct Layout {
    // The /Baton string as written, delimiters included; absent: no /PieceInfo at all.
    std::optional<std::string> baton;
    bool pieceInfoIndirect = true;
    bool norvelSignIndirect = false;
    bool privateIndirect = true;
    // Fields: object number and body. Their numbers go into /Fields in this order.
    std::vector<std::pair<std::int64_t, std::string>> fields;
    // Further objects of the first revision (signature values, kids).
    std::vector<std::pair<std::int64_t, std::string>> objects;
    // Catalog entries besides /Type, /Pages, /AcroForm and /PieceInfo.
    std::string catalogExtra;
};

// A literal /Baton string holding the envelope's manifest.
inline std::string batonOf(const ZodivevErov::BatonEnvelope& envelope)
{
    return "(" + manifestOf(envelope) + ")";
}

// The private data, application data and page-piece dictionaries of a layout with a /Baton,
// each holding the next one inline or by reference.
struct PieceTexts {
    std::string privateData;
    std::string application;
    std::string pieceInfo;
};

inline PieceTexts pieceTextsOf(const Layout& layout)
{
    PieceTexts texts;
    texts.privateData = "<< /Baton " + layout.baton.value_or("()") + " >>";
    texts.application = "<< /LastModified (D:20260101120000+00'00') /Private " +
                        (layout.privateIndirect ? "7 0 R" : texts.privateData) + " >>";
    texts.pieceInfo =
        "<< /NorvelSign " + (layout.norvelSignIndirect ? "6 0 R" : texts.application) + " >>";
    return texts;
}

using Objects = std::vector<std::pair<std::int64_t, std::string>>;

// The catalog (1) and the envelope's objects (5, 6, 7) of a layout.
inline Objects catalogObjects(const Layout& layout)
{
    const auto texts = pieceTextsOf(layout);
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " + layout.catalogExtra;
    if (layout.baton)
        catalog += " /PieceInfo " + (layout.pieceInfoIndirect ? "5 0 R" : texts.pieceInfo);
    Objects objects{{1, catalog + " >>"}};
    if (!layout.baton) return objects;
    if (layout.pieceInfoIndirect) objects.emplace_back(5, texts.pieceInfo);
    if (layout.norvelSignIndirect) objects.emplace_back(6, texts.application);
    if (layout.privateIndirect) objects.emplace_back(7, texts.privateData);
    return objects;
}

// The first revision of the layout's document; the caller may add objects or updates.
inline TestSupport::TestPDF documentOf(const Layout& layout)
{
    std::string fields;
    for (const auto& [number, body] : layout.fields)
        fields += std::to_string(number) + " 0 R ";
    TestSupport::TestPDF pdf;
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + fields + "] >>")
        .object(4, "<< /Fields [" + fields + "] /SigFlags 3 >>");
    for (const auto& objects : {catalogObjects(layout), layout.fields, layout.objects}) {
        for (const auto& [number, body] : objects)
            pdf.object(number, body);
    }
    pdf.trailer("/Root 1 0 R");
    return pdf;
}

// Appends an update that rewrites the catalog and the envelope's objects as the layout has them.
inline TestSupport::TestPDF& updatingEnvelope(TestSupport::TestPDF& pdf, const Layout& layout)
{
    pdf.update();
    for (const auto& [number, body] : catalogObjects(layout))
        pdf.object(number, body);
    return pdf;
}

inline std::shared_ptr<const Bytes> shared(Bytes bytes)
{
    return std::make_shared<const Bytes>(std::move(bytes));
}

inline std::shared_ptr<const Bytes> fileOf(const Layout& layout)
{
    return shared(documentOf(layout).build().bytes);
}

// A signature field named by the literal string text, with the entries given.
inline std::string field(const std::string& name, const std::string& entries = "")
{
    return "<< /FT /Sig /Type /Annot /Subtype /Widget /T (" + name +
           ") /Rect [10 10 210 60] /P 3 0 R /F 132 " + entries + " >>";
}

// A signature value dictionary whose /ByteRange and /Contents are shaped as a real one's.
inline std::string signatureValue(const std::string& contents = "<3082010A>",
                                  const std::string& byteRange = "[0 10 20 30]")
{
    return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " +
           byteRange + " /Contents " + contents + " >>";
}

// The layout certified through /Perms /DocMDP (object 30) with the given permission.
inline Layout certifying(Layout layout, int permission)
{
    layout.catalogExtra = "/Perms << /DocMDP 30 0 R >>";
    layout.objects.emplace_back(
        30, "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <01> /Reference [<< /Type /SigRef "
            "/TransformMethod /DocMDP /TransformParams << /P " +
                std::to_string(permission) + " /V /1.2 >> >>] >>");
    return layout;
}

// A signature as the inspector would report it, with what the reader reads of it.
inline SignatureInfo signature(Integrity integrity, std::optional<std::int64_t> signedEnd,
                               bool isTimestamp = false)
{
    using namespace ZodivevErov::SignatureInspector;
    return SignatureInfo(std::nullopt, std::nullopt,
                         isTimestamp ? "ETSI.RFC3161" : "adbe.pkcs7.detached", integrity, false,
                         false, TrustStatus::unverified(), std::nullopt, std::nullopt, std::nullopt,
                         signedEnd, false, std::nullopt, TechnicalDetails{});
}

// An inspection that must not run.
inline std::vector<SignatureInfo> noInspection(const std::shared_ptr<const Bytes>&)
{
    ADD_FAILURE() << "the signatures were inspected";
    return {};
}

} // namespace BatonReaderTest
