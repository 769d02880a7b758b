/*
 * Collects from a parsed PDF what a writer needs to append an incremental update: either the full
 * picture for signing one page, or a smaller anchor built around the catalog. Both builders take
 * the trailer facts first, then the catalog text, because the page, form, metadata and DSS lookups
 * all start from that text. In the full build, a dangling form reference is dropped before the
 * form is read, and the page, form, annotations and unsigned signature fields must be filled in
 * before the check of the objects to be revised. Facts an update cannot do without end in a thrown
 * SigningError, while optional ones such as the PDF/A part are left absent.
 */
#include "ZodivevErov/PDFStructure.hpp"

#include "ZodivevErov/PDFStructureMatchers.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace ZodivevErov {

namespace {

using PDFStructureMatchers::bytesOf;
using PDFStructureMatchers::contains;

namespace Matchers = PDFStructureMatchers;

std::int64_t catalogNumber(const PDFReader& reader)
{
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    if (!root) throw SigningError::pdf("trailer missing /Root reference");
    return *root;
}

// The largest object number in the location map, or `fallback` when the map is empty.
std::int64_t largestObjectNumber(const PDFReader& reader, std::int64_t fallback)
{
    // The map is ordered by object number, so its last key is the largest.
    return reader.locations.empty() ? fallback : reader.locations.rbegin()->first;
}

// New objects are numbered above `largest`; a file that already uses the largest representable
// number leaves none.
void requireRoomAbove(std::int64_t largest)
{
    // Must run before anything adds 1 to the number: at the 64-bit maximum that addition would
    // overflow a signed integer, which is undefined behaviour.
    if (largest == std::numeric_limits<std::int64_t>::max())
        throw SigningError::pdf("object number " + std::to_string(largest) +
                                " leaves no object number for new objects");
}

// What both builders take first from the trailer, in this order: the catalog's number and the
// fragments a new trailer repeats.
template <typename Facts> void readTrailerFacts(const PDFReader& reader, Facts& facts)
{
    facts.rootObjectNumber = catalogNumber(reader);
    facts.infoTrailerFragment = PDFStructure::makeInfoTrailerFragment(
        PDFReader::objectRef("/Info", reader.trailerDict), reader);
    auto fragments = PDFStructure::trailerFragments(reader);
    facts.idTrailerFragment = std::move(fragments.id);
    facts.encryptTrailerFragment = std::move(fragments.encrypt);
}

} // namespace

std::string PDFStructure::makeInfoTrailerFragment(std::optional<std::int64_t> infoObject,
                                                  const PDFReader& reader)
{
    if (!infoObject) return {};
    // The trailing space lets fragments be joined without a separator. A generation the reader
    // cannot tell is written as 0, so object 5 then gives "/Info 5 0 R ".
    return "/Info " + std::to_string(*infoObject) + " " +
           std::to_string(reader.generation(*infoObject).value_or(0)) + " R ";
}

PDFStructure::TrailerFragments PDFStructure::trailerFragments(const PDFReader& reader)
{
    const auto& trailer = reader.trailerDictBytes;
    TrailerFragments fragments;
    if (const auto id = PDFReader::rawArrayText("/ID", trailer)) fragments.id = "/ID " + *id + " ";
    if (!reader.crypt) return fragments;

    if (const auto ref = PDFReader::objectRef("/Encrypt", reader.trailerDict)) {
        // The /ID text is already part of this fragment, so for an encrypted source it takes the
        // place of the id fragment. A trailer that wrote both would carry /ID twice.
        fragments.encrypt = "/Encrypt " + std::to_string(*ref) + " 0 R " + fragments.id;
        return fragments;
    }
    // A dictionary standing in the trailer has no object number to point to, so its whole text is
    // copied from the trailer's raw bytes.
    if (const auto after = PDFCrypt::indexAfterKey("/Encrypt", trailer)) {
        const auto at = PDFReader::skipWhitespace(trailer, *after);
        if (PDFReader::matches("<<", trailer, at)) {
            const auto dict = PDFReader::dictionaryBodyBytes(trailer, at);
            fragments.encrypt = "/Encrypt " + PDFReader::text(dict) + " " + fragments.id;
            return fragments;
        }
    }
    // Refused rather than left out: an update whose trailer lacks /Encrypt would make readers
    // treat the encrypted objects as plain ones.
    throw SigningError::pdf("encrypted source: trailer /Encrypt is neither a reference nor a "
                            "dictionary");
}

void PDFStructure::requireGenerationZero(const std::vector<std::int64_t>& objects,
                                         const PDFReader& reader)
{
    // The reader answers 0 for members of object streams and nothing for objects it cannot
    // place or whose header does not read as "N G".
    for (const auto n : objects) {
        const auto generation = reader.generation(n);
        // Only a known, nonzero generation is refused; an unknown one passes here. Revised objects
        // count as generation 0 elsewhere too, since reemitted encrypts strings for (number, 0).
        if (generation && *generation != 0)
            throw SigningError::pdf("object " + std::to_string(n) + " has generation " +
                                    std::to_string(*generation) +
                                    "; revising it is not supported, not signed");
    }
}

std::optional<std::int64_t> PDFStructure::readPDFAPart(PDFTextView rootDict,
                                                       const PDFReader& reader)
{
    const auto metadata = PDFReader::topLevelObjectRef("/Metadata", rootDict);
    if (!metadata) return std::nullopt;
    std::vector<Bytes> candidates;
    PDFText dict;
    try {
        auto stream = reader.rawStream(*metadata);
        dict = std::move(stream.first);
        candidates.push_back(std::move(stream.second));
    } catch (const SigningError&) {
        return std::nullopt;
    }
    // Metadata may be stored in the clear even in an encrypted file, so the bytes as stored stay
    // the first candidate and a decrypted copy is added as the second. If decryption fails, the
    // stored bytes are still tried.
    if (reader.crypt && !reader.crypt->streamsAreClear) {
        try {
            candidates.push_back(reader.crypt->decrypt(candidates.front(), *metadata, 0));
        } catch (const SigningError&) {
        }
    }
    for (const auto& candidate : candidates) {
        Bytes xmp;
        try {
            xmp = reader.decodeCharged(candidate, dict);
        } catch (const SigningError&) {
            // Bytes that are still encrypted usually fail to decode; going on gives the decrypted
            // candidate its turn. A candidate that decodes but declares no part is passed over in
            // the same way.
            continue;
        }
        if (const auto part = Matchers::pdfaidPart(PDFReader::text(xmp))) return part;
    }
    return std::nullopt;
}

PDFText PDFStructure::reemitted(std::int64_t objectNumber, PDFTextView text) const
{
    // Strings of an object read at its own offset are still in their stored, encrypted form, so
    // encrypting them here would do it twice. The set is filled by checkRevisedObjects, so a
    // number outside the revised objects comes back unchanged.
    if (crypt && compressedObjects.contains(objectNumber))
        return crypt->encryptingStrings(text, objectNumber, 0);
    return PDFText(text);
}

// A form reference that points nowhere is dropped from the catalog text, so that the update can
// add a form; its number stays taken (returned, else 0), so a dangling number at the 64-bit
// maximum leaves no number for new objects and the file is refused.
std::int64_t PDFStructure::dropDanglingForm(PDFText& rootDictBody, const PDFReader& reader)
{
    const auto form = PDFReader::objectRef("/AcroForm", rootDictBody);
    // An inline form or a reference with a known location is left alone. With "/AcroForm 90 0 R"
    // and no object 90, the entry goes and 90 is returned, so parse numbers new objects from 91 at
    // the lowest.
    if (!form || reader.locations.contains(*form)) return 0;
    rootDictBody = Matchers::removingReferenceEntries(rootDictBody, "/AcroForm");
    return *form;
}

std::int64_t PDFStructure::pagesRoot(PDFTextView rootDict)
{
    auto pages = PDFReader::topLevelObjectRef("/Pages", rootDict);
    // The wider lookup is a fallback only, so that a /Pages key inside a nested dictionary cannot
    // win over the catalog's own entry.
    if (!pages) pages = PDFReader::objectRef("/Pages", rootDict);
    if (!pages) throw SigningError::pdf("catalog missing /Pages reference");
    return *pages;
}

void PDFStructure::readPage(PDFStructure& s, std::int64_t pageIndex, const PDFReader& reader)
{
    // Needs s.rootDictBody to be filled in already, since the page tree is found through it.
    auto leaf = PDFStructure::pageLeaf(pageIndex, pagesRoot(s.rootDictBody), reader);
    s.pageObjectNumber = leaf.objectNumber;
    s.pageDictBody = std::move(leaf.body);
    s.pageGeometry = leaf.geometry;
}

std::optional<PDFStructure::ExistingAcroForm>
PDFStructure::readExistingAcroForm(PDFTextView rootDictBody, const PDFReader& reader)
{
    // inlineDictValue throws when the key is missing, so a catalog without a form has to leave
    // here.
    if (!contains(rootDictBody, "/AcroForm")) return std::nullopt;
    PDFStructure::ExistingAcroForm form;
    if (const auto ref = PDFReader::objectRef("/AcroForm", rootDictBody)) {
        form.objectNumber = ref;
        form.body = PDFStructure::objectDictionary(reader, *ref);
    } else {
        form.body = PDFStructure::inlineDictValue("/AcroForm", rootDictBody);
    }
    if (const auto fields = PDFReader::objectRef("/Fields", form.body))
        form.fieldsArray = PDFStructure::NumberedText{*fields, reader.objectBody(*fields)};
    return form;
}

std::optional<PDFStructure::ExistingAnnots>
PDFStructure::readExistingAnnots(PDFTextView pageDictBody, const PDFReader& reader)
{
    using ExistingAnnots = PDFStructure::ExistingAnnots;
    if (!contains(pageDictBody, "/Annots")) return std::nullopt;
    // Inline is the starting assumption and stands unless /Annots turns out to be a reference.
    ExistingAnnots annots{ExistingAnnots::InlineArray{}};
    if (const auto ref = PDFReader::objectRef("/Annots", pageDictBody)) {
        auto text = reader.objectBody(*ref);
        const auto first = PDFReader::skippingWhitespace(bytesOf(text), 0);
        // The object's first character after white space decides: "[7 0 R]" is kept as an array to
        // extend, while "null" or a dictionary leads to page text without the entry.
        if (PDFReader::matches("[", bytesOf(text), first))
            annots.value = ExistingAnnots::IndirectArray{*ref, std::move(text)};
        else
            annots.value = ExistingAnnots::NonArrayReference{
                Matchers::removingReferenceEntries(pageDictBody, "/Annots")};
    }
    return annots;
}

// The objects a signing update rewrites must be generation 0, and those that live in object
// streams are noted: their strings are written back encrypted.
void PDFStructure::checkRevisedObjects(PDFStructure& s, const PDFReader& reader)
{
    // An inline form or inline /Annots adds no number of its own, because it is rewritten along
    // with the catalog or page listed here.
    std::vector<std::int64_t> revised{s.rootObjectNumber, s.pageObjectNumber};
    if (s.existingAcroForm) {
        if (s.existingAcroForm->objectNumber) revised.push_back(*s.existingAcroForm->objectNumber);
        if (s.existingAcroForm->fieldsArray)
            revised.push_back(s.existingAcroForm->fieldsArray->objectNumber);
    }
    if (s.existingAnnots) {
        if (const auto* array =
                std::get_if<PDFStructure::ExistingAnnots::IndirectArray>(&s.existingAnnots->value))
            revised.push_back(array->objectNumber);
    }
    // Each unsigned field and its widget kid is included, since parse is not told which field, if
    // any, will be signed.
    for (const auto& [name, field] : s.unsignedSignatureFields)
        revised.push_back(field.objectNumber);
    for (const auto& [name, widget] : s.unsignedSignatureWidgetKids)
        revised.push_back(widget.objectNumber);
    PDFStructure::requireGenerationZero(revised, reader);
    for (const auto n : revised)
        if (reader.isInObjectStream(n)) s.compressedObjects.insert(n);
}

PDFStructure PDFStructure::parse(std::shared_ptr<const Bytes> data, std::int64_t pageIndex)
{
    // The reader is a temporary that is gone once this returns, so the structure must not keep
    // views into its text.
    return parse(PDFReader::parse(std::move(data)), pageIndex);
}

PDFStructure PDFStructure::parse(const PDFReader& reader, std::int64_t pageIndex)
{
    PDFStructure s;
    readTrailerFacts(reader, s);
    s.rootDictBody = objectDictionary(reader, s.rootObjectNumber);
    const auto danglingForm = dropDanglingForm(s.rootDictBody, reader);
    readPage(s, pageIndex, reader);

    const auto largest = largestObjectNumber(reader, s.rootObjectNumber);
    const auto size = PDFReader::intValue("/Size", reader.trailerDict);
    // /Size is one more than the highest number, hence the minus 1. With /Size 20 but an object 22
    // in the file the result is 22; with /Size 30 it is 29. The page and the dropped form count
    // too, as they may lie above both.
    s.maxObjectNumber =
        std::max({size ? *size - 1 : largest, largest, s.pageObjectNumber, danglingForm});
    requireRoomAbove(s.maxObjectNumber);

    s.existingAcroForm = readExistingAcroForm(s.rootDictBody, reader);
    s.existingAnnots = readExistingAnnots(s.pageDictBody, reader);
    auto inventory = fieldInventory(s.existingAcroForm, reader);
    s.existingFieldNames = std::move(inventory.names);
    s.unsignedSignatureFields = std::move(inventory.unsignedWidgets);
    for (const auto& [name, field] : s.unsignedSignatureFields) {
        // A signature field has one widget; further kids are not looked at.
        for (const auto kid : refs("/Kids", field.body, 1)) {
            // The dictionary is a view into the reader's text, so it is turned into text the
            // structure owns. A kid that cannot be read leaves the field without an entry.
            if (const auto dict = readableDictionary(reader, kid))
                s.unsignedSignatureWidgetKids.try_emplace(name, NumberedText{kid, PDFText(*dict)});
        }
    }
    checkRevisedObjects(s, reader);

    s.docMDPPermission = readDocMDPPermission(s.rootDictBody, reader);
    // Permission 1 allows no changes at all. An absent permission compares unequal to 1, and
    // passing no field name asks only about locks on the whole document.
    s.isLocked =
        s.docMDPPermission == 1 || fieldLockMatches(s.existingAcroForm, std::nullopt, reader);
    s.pdfaPart = readPDFAPart(s.rootDictBody, reader);

    s.previousStartxref = reader.sectionOffset;
    s.headerShift = reader.headerShift;
    s.usesXRefStream = reader.usesXRefStream;
    s.recovered = reader.recovered;
    s.repairedOffsets = reader.repairedOffsets;
    s.crypt = reader.crypt;
    return s;
}

PDFStructure::IncrementalUpdateAnchor
PDFStructure::parseForIncrementalUpdate(std::shared_ptr<const Bytes> data)
{
    const auto reader = PDFReader::parse(std::move(data));
    IncrementalUpdateAnchor anchor;
    readTrailerFacts(reader, anchor);

    requireGenerationZero({anchor.rootObjectNumber}, reader);
    anchor.rootDictBody = objectDictionary(reader, anchor.rootObjectNumber);

    const auto largest = largestObjectNumber(reader, anchor.rootObjectNumber);
    requireRoomAbove(largest);
    // /Size is itself the first free number, so nothing is subtracted: /Size 30 with largest
    // object 22 gives 30, and a missing /Size gives 23. The check above must come first, as it
    // keeps largest + 1 from overflowing.
    anchor.nextObjectNumber =
        std::max(PDFReader::intValue("/Size", reader.trailerDict).value_or(0), largest + 1);

    if (const auto dss = PDFReader::topLevelObjectRef("/DSS", anchor.rootDictBody)) {
        // A DSS object that cannot be read counts as none instead of failing the call. Its
        // generation matters only once it is going to be revised.
        if (const auto body = readableDictionary(reader, *dss)) {
            requireGenerationZero({*dss}, reader);
            anchor.existingDSS = IncrementalUpdateAnchor::ExistingDSS{
                *dss, PDFText(*body), reader.isInObjectStream(*dss)};
        }
    }

    // The anchor has no compressedObjects set; this flag and the DSS entry's isCompressed record
    // the same fact for the two objects it describes.
    anchor.rootIsCompressed = reader.isInObjectStream(anchor.rootObjectNumber);
    anchor.previousStartxref = reader.sectionOffset;
    anchor.headerShift = reader.headerShift;
    anchor.usesXRefStream = reader.usesXRefStream;
    anchor.crypt = reader.crypt;
    return anchor;
}

} // namespace ZodivevErov
