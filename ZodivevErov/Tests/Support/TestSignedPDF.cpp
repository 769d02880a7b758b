/*
 * Builds a one-page PDF and appends signature updates to a PDF. An update is first written with
 * blanks of fixed width for the byte range and the signature value, so that filling them later
 * moves no offset. UpdateWriter makes the signature reachable from the document, and the built
 * file then gives the real positions. The order matters from there on: the byte range is filled
 * in, the bytes it names are collected and signed, and the value goes into the gap as hex. Options
 * in the spec bend single steps to produce unusual or invalid signatures.
 */
#include "Support/TestSignedPDF.hpp"

#include "Support/Hex.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

namespace TestSupport {

using ZodivevErov::PAdESSealer;
using ZodivevErov::PDFStructure;

namespace {

// Room for any array the form can write: four 64-bit numbers with signs, two-byte separators
// and inner spaces. The filled array is padded with spaces after its "]".
constexpr std::size_t byteRangeWidth = 100;

std::string defaultSubFilter(SignatureKind kind)
{
    switch (kind) {
    case SignatureKind::cms: return "adbe.pkcs7.detached";
    case SignatureKind::documentTimeStamp: return "ETSI.RFC3161";
    case SignatureKind::rawX509: return "adbe.x509.rsa_sha1";
    }
    return "";
}

// A numbers callback replaces the separator and plus sign handling, but the brackets are still
// added here. With a separator of one space and plus signs on, {0, 10, 30, 5} becomes "[+0 +10 +30
// +5]".
std::string arrayText(const ByteRangeForm& form, const std::array<std::int64_t, 4>& ranges)
{
    std::string numbers;
    if (form.numbers) {
        numbers = form.numbers(ranges);
    } else {
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            if (k > 0) numbers += form.separator;
            if (form.plusSigns) numbers += "+";
            numbers += std::to_string(ranges[k]);
        }
    }
    return form.spacesInsideBrackets ? "[ " + numbers + " ]" : "[" + numbers + "]";
}

std::string hexString(const Bytes& bytes)
{
    return "<" + toHex(bytes) + ">";
}

// The dictionary with its blanks still empty. A direct byte range is byteRangeWidth characters
// wide including its brackets. The contents get two zeros per byte of capacity, so a capacity of
// 4096 reserves 8192 digits.
std::string signatureDictionary(const SignatureSpec& spec)
{
    const bool stamp = spec.kind == SignatureKind::documentTimeStamp;
    std::string body =
        std::string("<< /Type ") + (stamp ? "/DocTimeStamp" : "/Sig") +
        " /Filter /Adobe.PPKLite /SubFilter /" +
        spec.subFilter.value_or(defaultSubFilter(spec.kind)) + " /ByteRange" +
        spec.byteRange.afterKey +
        (spec.byteRange.indirect ? std::to_string(*spec.byteRange.indirect) + " 0 R"
                                 : "[" + std::string(byteRangeWidth - 2, ' ') + "]") +
        " /Contents <" + std::string(2 * spec.contentsCapacity, '0') + ">";
    // A signing time given for a document time stamp is ignored.
    if (spec.signingTime && !stamp) body += " /M (" + *spec.signingTime + ")";
    if (spec.reason) body += " /Reason (" + *spec.reason + ")";
    if (spec.location) body += " /Location (" + *spec.location + ")";
    if (spec.kind == SignatureKind::rawX509) {
        // Without an explicit list this is the certificate of the identity that defaultValue signs
        // with. An empty list leaves /Cert out, one certificate is written as a plain string and
        // several as an array.
        const auto certificates =
            spec.certificates.value_or(std::vector<Bytes>{cmsTestIdentities().rsa.der});
        if (certificates.size() == 1) body += " /Cert " + hexString(certificates.front());
        if (certificates.size() > 1) {
            body += " /Cert [";
            for (const auto& certificate : certificates)
                body += " " + hexString(certificate);
            body += " ]";
        }
    }
    if (spec.usageRights) {
        body += " /Reference [<< /Type /SigRef /TransformMethod /UR3 /TransformParams << /Type "
                "/TransformParams /V /2.2 /Document [/FullSave] >> >>]";
    }
    return body + (spec.extraEntries.empty() ? "" : " " + spec.extraEntries) + " >>";
}

Bytes defaultValue(SignatureKind kind, const Bytes& covered)
{
    switch (kind) {
    case SignatureKind::cms: return makeSignedData(detachedSignature(covered));
    case SignatureKind::documentTimeStamp: return makeTimeStampToken(timeStampOver(covered));
    case SignatureKind::rawX509:
        return ZodivevErov::ASN1::DER::octetString(
            sign(cmsTestIdentities().rsa.key, SignatureScheme::pkcs1v15, "SHA1", covered));
    }
    return {};
}

// " /V N 0 R" (or any entries) put before the dictionary's last ">>".
std::string withEntries(const std::string& dictionary, const std::string& entries)
{
    // Searching from the end finds the outermost dictionary's close, since nested dictionaries
    // close before it.
    const auto end = dictionary.rfind(">>");
    if (end == std::string::npos) throw std::logic_error("not a dictionary: " + dictionary);
    return dictionary.substr(0, end) + entries + " " + dictionary.substr(end);
}

// Returns an offset from the start of the file, not from the search position, so results can be
// passed on as the next starting point. A missing marker throws, as patching at a wrong place
// would damage the file.
std::size_t find(const Bytes& bytes, const std::string& what, std::size_t from)
{
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                   what.begin(), what.end());
    if (found == bytes.end()) throw std::logic_error("'" + what + "' not in the signed update");
    return static_cast<std::size_t>(found - bytes.begin());
}

// The objects of one signature update beside the signature dictionary: its field and the form
// or catalog that reaches the field (or, for usage rights, the catalog's /Perms).
class UpdateWriter {
public:
    // Numbering starts just above the base's highest object, so a new object cannot replace an
    // existing one. The structure and the PDF are held by reference and must outlive the writer.
    UpdateWriter(const PDFStructure& structure, TestPDF& pdf)
        : structure_(structure), pdf_(pdf), next_(structure.maxObjectNumber + 1)
    {
    }

    std::int64_t take() { return next_++; }

    // Links the signature by one of three routes: usage rights hang from the catalog and get no
    // field, a named field must exist and be unsigned, and otherwise a new field is created. Usage
    // rights win if a field name is given as well.
    void reach(std::int64_t signature, const SignatureSpec& spec)
    {
        const auto ref = std::to_string(signature) + " 0 R";
        if (spec.usageRights) {
            rewrite(structure_.rootObjectNumber,
                    withEntries(structure_.rootDictBody, " /Perms << /UR3 " + ref + " >>"));
        } else if (spec.field) {
            const auto found = structure_.unsignedSignatureFields.find(*spec.field);
            if (found == structure_.unsignedSignatureFields.end()) {
                throw std::logic_error("no empty signature field " + *spec.field);
            }
            rewrite(found->second.objectNumber, withEntries(found->second.body, " /V " + ref));
        } else {
            newField(ref);
        }
    }

private:
    // Creates an invisible field, with an empty rectangle, that refers to the signature, then
    // registers it in the interactive form. The page object itself is not rewritten, so its
    // /Annots does not gain the widget.
    void newField(const std::string& signatureRef)
    {
        const auto field = take();
        const auto name = PAdESSealer::uniqueFieldName(structure_.existingFieldNames);
        pdf_.object(field, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + name + ") /V " +
                               signatureRef + " /F 132 /Rect [0 0 0 0] /P " +
                               std::to_string(structure_.pageObjectNumber) + " 0 R >>");
        const auto fieldRef = std::to_string(field) + " 0 R";
        const auto& form = structure_.existingAcroForm;
        // With no form in the base, a new one is created and the catalog is revised to point to
        // it.
        if (!form) {
            const auto acroForm = take();
            pdf_.object(acroForm, "<< /Fields [" + fieldRef + "] /SigFlags 3 >>");
            rewrite(structure_.rootObjectNumber,
                    PAdESSealer::augmentedCatalog(structure_.rootDictBody, acroForm));
            return;
        }
        // When /Fields is an object of its own, the reference is added there. The form dictionary
        // is still merged below, with the last argument telling mergeAcroForm whether the fields
        // are held elsewhere.
        if (form->fieldsArray) {
            rewrite(form->fieldsArray->objectNumber,
                    PAdESSealer::appendToArray(arrayOf(form->fieldsArray->body), fieldRef));
        }
        const auto merged = PAdESSealer::mergeAcroForm(form->body, fieldRef, !form->fieldsArray);
        // A form with its own object number is revised alone. One written inline in the catalog
        // has no number, so the whole catalog is revised around it.
        if (form->objectNumber) {
            rewrite(*form->objectNumber, merged);
        } else {
            rewrite(structure_.rootObjectNumber,
                    PAdESSealer::replaceInlineValue(structure_.rootDictBody, "/AcroForm", merged));
        }
    }

    // An array object's text from its "[" to its last "]".
    static std::string arrayOf(const std::string& objectText)
    {
        // Cuts off whatever surrounds the array in the object's text. Taking the last "]" keeps
        // nested arrays whole.
        const auto open = objectText.find('[');
        const auto close = objectText.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            throw std::logic_error("/Fields is not an array object");
        }
        return objectText.substr(open, close - open + 1);
    }

    // A revised object of the base. Text read from an object at an offset keeps its strings as
    // stored, encrypted for the same number, so it is placed as it is; text read from an object
    // stream is plain and gets encrypted like any new object.
    void rewrite(std::int64_t number, const std::string& body)
    {
        if (structure_.compressedObjects.contains(number)) {
            pdf_.object(number, body);
        } else {
            pdf_.placedObject(number, PAdESSealer::objectBytes(number, body));
        }
    }

    const PDFStructure& structure_;
    TestPDF& pdf_;
    std::int64_t next_;
};

} // namespace

// Object numbers are fixed: 6 and 7 are the form and its empty field and exist only when a field
// name is given, while 9 is the filler stream and exists only for a nonzero size.
Bytes unsignedPDF(const UnsignedPDFSpec& spec)
{
    const bool field = spec.emptySignatureField.has_value();
    TestPDF pdf;
    pdf.object(1, std::string("<< /Type /Catalog /Pages 2 0 R") +
                      (field ? " /AcroForm 6 0 R" : "") + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                               "<< /Font << /F1 5 0 R >> >> /Contents 4 0 R") +
                       (field ? " /Annots [7 0 R]" : "") + " >>")
        .stream(4, "", TestPDF::bytesOf("BT /F1 24 Tf 72 700 Td (Hello, signed world) Tj ET"))
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    if (field) {
        pdf.object(6, "<< /Fields [7 0 R] /SigFlags 3 >>")
            .object(7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" +
                           *spec.emptySignatureField + ") /F 132 /Rect [0 0 0 0] /P 3 0 R >>");
    }
    pdf.object(8, "<< /Title (Signed fixture) /Producer (ZodivevErov tests) >>");
    if (spec.fillerBytes > 0) {
        // The fixed seed gives the same filler bytes on each run.
        std::mt19937 random(7);
        Bytes filler(spec.fillerBytes);
        for (auto& byte : filler)
            byte = static_cast<std::uint8_t>(random());
        pdf.stream(9, "", std::move(filler));
    }
    pdf.trailer("/Root 1 0 R /Info 8 0 R /ID [<5A6F646976657645726F762D74657374> "
                "<5A6F646976657645726F762D74657374>]");
    return pdf.build().bytes;
}

// Appends one signature as an incremental update. The base is parsed for its structure, the update
// is built with blanks, and the blanks are then patched in the finished bytes.
SignedPDF appendSignature(const Bytes& base, const SignatureSpec& spec)
{
    const auto shared = std::make_shared<const Bytes>(base);
    const auto structure = PDFStructure::parse(shared, 0);
    auto pdf = TestPDF::appendingTo(shared);
    // The update uses the same kind of cross-reference section as the base.
    if (pdf.base()->usesXRefStream) pdf.xref(TestPDF::XRefForm::stream);

    UpdateWriter writer(structure, pdf);
    SignedPDF result;
    // Taken before any other number, so the signature is always the base's highest object number
    // plus one.
    result.signatureObject = writer.take();
    const auto& form = spec.byteRange;
    // Reusing a number of the base would replace that object with the byte range array.
    if (form.indirect && *form.indirect <= structure.maxObjectNumber) {
        throw std::logic_error("object " + std::to_string(*form.indirect) + " is in use");
    }
    pdf.object(result.signatureObject, signatureDictionary(spec));
    if (form.indirect) pdf.object(*form.indirect, "[" + std::string(byteRangeWidth - 2, ' ') + "]");
    writer.reach(result.signatureObject, spec);
    // Extra objects must be added before the build, so that they belong to this update and lie
    // inside the offsets computed below.
    if (spec.alongside) spec.alongside(pdf, result.signatureObject);
    const auto built = pdf.build();
    auto bytes = built.bytes;

    // Lay the numbers out now that every offset is known, then sign what they name.
    const auto signatureAt = static_cast<std::size_t>(built.offsets.at(result.signatureObject));
    // Both searches start at an offset inside the new update, so signatures already in the base
    // are not matched. An indirect array is looked for in its own object, a direct one after its
    // key.
    const auto arrayAt =
        form.indirect ? find(bytes, "[", static_cast<std::size_t>(built.offsets.at(*form.indirect)))
                      : find(bytes, "[", find(bytes, "/ByteRange", signatureAt));
    const auto lt = find(bytes, "<", find(bytes, "/Contents", signatureAt));
    // Position of the closing ">". With "<" at 1000 and a capacity of 4, the digits fill 1001 to
    // 1008 and this is 1009.
    const auto gt = lt + 1 + 2 * spec.contentsCapacity;
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto firstEnd = static_cast<std::int64_t>(form.rangesTakeDelimiters ? lt + 1 : lt);
    const auto secondStart = static_cast<std::int64_t>(form.rangesTakeDelimiters ? gt : gt + 1);
    // Continuing that example with a file of 1500 bytes and no offset or tail, the ranges are {0,
    // 1000, 1010, 490}, leaving out the value with its angle brackets. If the ranges take the
    // delimiters they are {0, 1001, 1009, 491}. A nonzero first offset shortens the first range,
    // so its end stays where it was.
    result.byteRange = {form.firstOffset, firstEnd - form.firstOffset, secondStart,
                        size - form.uncoveredTail - secondStart};
    auto text = arrayText(form, result.byteRange);
    if (text.size() > byteRangeWidth) throw std::logic_error("byte range too wide: " + text);
    // Padding to the full width overwrites the whole blank, including its original "]".
    text.resize(byteRangeWidth, ' ');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(arrayAt));

    // The edit sees the final byte range but runs before the covered bytes are read, so the
    // signature includes it. A change of length would make the offsets computed above wrong.
    if (spec.beforeSigning) {
        spec.beforeSigning(bytes);
        if (static_cast<std::int64_t>(bytes.size()) != size) {
            throw std::logic_error("an edit before signing changed the file's length");
        }
    }
    const auto covered = coveredBytes(bytes, result.byteRange);
    result.value = spec.value ? spec.value(covered) : defaultValue(spec.kind, covered);
    if (result.value.size() > spec.contentsCapacity) {
        throw std::logic_error("value of " + std::to_string(result.value.size()) +
                               " bytes exceeds the capacity");
    }
    // A value shorter than the capacity leaves the remaining zeros as padding after its hex
    // digits.
    const auto hex = toHex(result.value);
    std::copy(hex.begin(), hex.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lt + 1));

    // One past the last covered byte: 1010 + 490 = 1500 in the example, or less than the file size
    // when a tail is left uncovered.
    result.signedEnd = result.byteRange[2] + result.byteRange[3];
    result.contentsAt = static_cast<std::int64_t>(lt);
    result.bytes = std::move(bytes);
    return result;
}

// Joins the two ranges in order, which is the exact input to the signature. Offsets and lengths
// are not checked, so both ranges must lie within the file.
Bytes coveredBytes(const Bytes& file, const std::array<std::int64_t, 4>& byteRange)
{
    const auto piece = [&](std::int64_t offset, std::int64_t length) {
        return std::span(file).subspan(static_cast<std::size_t>(offset),
                                       static_cast<std::size_t>(length));
    };
    Bytes covered;
    covered.reserve(static_cast<std::size_t>(byteRange[1] + byteRange[3]));
    for (const auto part : {piece(byteRange[0], byteRange[1]), piece(byteRange[2], byteRange[3])})
        covered.insert(covered.end(), part.begin(), part.end());
    return covered;
}

// An absent qpdf and a nonzero exit code both give an empty result, so a caller cannot tell them
// apart. The options go into the command line unchanged, so one string can hold several arguments.
std::optional<Bytes> rewrittenByQpdf(const Bytes& file, const std::string& options)
{
    if (!haveProgram("qpdf")) return std::nullopt;
    const TemporaryDirectory directory;
    const auto in = directory.path() / "in.pdf";
    const auto out = directory.path() / "out.pdf";
    writeFile(in, file);
    const auto run =
        runCommand("qpdf " + options + " " + quoted(in) + " " + quoted(out) + " >/dev/null 2>&1");
    if (run.exitCode != 0) return std::nullopt;
    return readFile(out);
}

} // namespace TestSupport
