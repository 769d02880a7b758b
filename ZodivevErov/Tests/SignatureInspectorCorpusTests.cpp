/*
 * Runs the signature scan over a corpus of PDFs and holds what it finds against the text output
 * and dumps of pdfsig, qpdf and openssl. The helpers turn each tool's listing into numbers: signed
 * ranges, object headers by offset, and DER lengths. The corpus test pairs each usable pdfsig
 * range with a scan entry, then compares the decoded /Contents and the object header of that file.
 * Two further tests cover what this pairing cannot: a usage-rights signature the scan leaves out,
 * and a generated CMS with indefinite lengths.
 */
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;

namespace {

// Files whose byte range does not frame /Contents, so pdfsig's ranges name no entry.
const std::set<std::string> rangesNotFramingContents = {
    "pyhanko/coverage-anomalies/signature-gap-too-big.pdf",
    "pyhanko/coverage-anomalies/weird-byterange.pdf",
    "pdfjs/xfa_filled_imm1344e.pdf",
    "pdfjs/signed_verified.pdf",
    "pdfjs/poppler-395-0-fuzzed.pdf",
};

// Every PDF of the corpus, with or without signatures pdfsig sees.
std::vector<std::string> corpusFiles(const std::filesystem::path& verdicts)
{
    // A file that cannot be opened gives an empty list rather than an error; the corpus test
    // asserts that the list is not empty, so it cannot pass without looking at a single PDF.
    std::ifstream in(verdicts);
    std::vector<std::string> files;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        std::getline(fields, path, '\t');
        if (path.ends_with(".pdf")) files.push_back(path);
    }
    return files;
}

// The runs of decimal digits in a line, in order.
std::vector<std::int64_t> numbersIn(std::string_view line)
{
    std::vector<std::int64_t> numbers;
    // The loop header has no increment: a number moves `at` past its last digit, anything else
    // moves it by one.
    for (std::size_t at = 0; at < line.size();) {
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(line.data() + at, line.data() + line.size(), value);
        // from_chars would take "-5" as a negative number. Refusing a match that begins with '-'
        // steps over the sign, and the next pass reads 5, so a dash in a listing never changes a
        // value.
        if (error == std::errc() && line[at] != '-') {
            numbers.push_back(value);
            at = static_cast<std::size_t>(end - line.data());
        } else {
            ++at;
        }
    }
    return numbers;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// For each signature pdfsig lists, in its order, a, b and c of its "Signed Ranges: [0 - a],
// [b - c]"; absent when it lists other ranges or none.
std::vector<std::optional<std::array<std::int64_t, 3>>> pdfsigRanges(const std::string& output)
{
    std::vector<std::optional<std::array<std::int64_t, 3>>> ranges;
    for (const auto& line : linesOf(output)) {
        // The slot is opened absent and filled only if a fitting range line follows. A signature
        // without one still takes its place, which keeps the index equal to the number in pdfsig's
        // dump file names.
        if (line.starts_with("Signature #")) ranges.emplace_back();
        const auto numbers = numbersIn(line);
        // "  - Signed Ranges: [0 - 100], [200 - 300]" gives 0, 100, 200, 300; the first is fixed
        // by the prefix, so a, b and c are 100, 200 and 300. A range line before the first
        // signature is ignored, as there is no slot to fill.
        if (!ranges.empty() && line.starts_with("  - Signed Ranges: [0 - ") &&
            numbers.size() == 4) {
            ranges.back() = {numbers[1], numbers[2], numbers[3]};
        }
    }
    return ranges;
}

// pdfsig decrypts /Contents of an encrypted file, which writers store in clear, so its dump is
// no reference there.
bool isEncrypted(const Bytes& file)
{
    try {
        // A file the reader rejects with SigningError counts as not encrypted, so its dump is
        // still compared.
        return PDFReader::parse(file).crypt.has_value();
    } catch (const SigningError&) {
        return false;
    }
}

// Object number and generation of each object qpdf finds at a byte offset
// ("n/g: uncompressed; offset = x").
std::map<std::int64_t, ObjectHeader> qpdfHeaders(const std::string& output)
{
    std::map<std::int64_t, ObjectHeader> headers;
    for (const auto& line : linesOf(output)) {
        const auto numbers = numbersIn(line);
        // "12/0: uncompressed; offset = 345" gives 12, 0 and 345, stored as offset 345 to header
        // 12 0. Requiring exactly three numbers keeps out lines of another shape.
        if (line.find(": uncompressed; offset = ") != std::string::npos && numbers.size() == 3) {
            headers[numbers[2]] = {numbers[0], numbers[1]};
        }
    }
    return headers;
}

// hl + l of the outer element per openssl asn1parse ("0:d=0  hl=4 l=4803 cons: SEQUENCE");
// absent for an indefinite length ("l=inf").
std::optional<std::int64_t> opensslOuterLength(const std::filesystem::path& der)
{
    const auto lines =
        linesOf(runCommand("openssl asn1parse -inform DER -in " + quoted(der)).output);
    if (lines.empty() || lines[0].find("l=inf") != std::string::npos) return std::nullopt;
    const auto numbers = numbersIn(lines[0]);
    if (numbers.size() < 4) return std::nullopt;
    // The numbers are offset, depth, header length and content length: in the example 0, 0, 4 and
    // 4803, so the element takes 4807 bytes.
    return numbers[2] + numbers[3];
}

// Offset of the end-of-contents octets at depth 1 per openssl asn1parse -i, plus 2: the length
// of an indefinite outer element.
std::optional<std::int64_t> opensslIndefiniteLength(const std::filesystem::path& der)
{
    for (const auto& line :
         linesOf(runCommand("openssl asn1parse -inform DER -i -in " + quoted(der)).output)) {
        // Indefinite elements nested deeper close at a greater depth, so the first such line at
        // depth 1 closes the outer one. The line starts with the offset of the two zero octets:
        // 1200 means a length of 1202.
        if (line.find(":d=1 ") != std::string::npos && line.find("EOC") != std::string::npos) {
            return numbersIn(line).at(0) + 2;
        }
    }
    return std::nullopt;
}

// The view borrows the bytes of `file`, which must outlive it. The end is exclusive, and the
// offsets must be ordered and not negative, since they are cast to unsigned sizes.
ByteView payloadOf(const Bytes& file, const RawSignature& sig)
{
    return ByteView(file).subspan(static_cast<std::size_t>(sig.payloadStart),
                                  static_cast<std::size_t>(sig.payloadEnd - sig.payloadStart));
}

// Just after "n g obj" and the white space that follows it, at a header offset.
std::int64_t afterHeader(const Bytes& file, std::int64_t offset)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto obj = text.find("obj", static_cast<std::size_t>(offset));
    // The 40-byte limit stops an offset that is not at a header from matching an "obj" far behind
    // it. The same -1 comes back when the offset lies past the end of the file.
    if (obj == std::string_view::npos || obj > static_cast<std::size_t>(offset) + 40) return -1;
    auto end = obj + 3;
    // With "12 0 obj", a line feed and "<<" at offset 100, "obj" is at 105, the scan starts at 108
    // and stops at 109, where the dictionary opens.
    while (end < text.size() &&
           std::string_view(" \t\r\n\f", 5).find(text[end]) != std::string_view::npos) {
        ++end;
    }
    return static_cast<std::int64_t>(end);
}

} // namespace

TEST(SignatureScanCorpus, AgreesWithPdfsigQpdfAndOpenssl)
{
    const auto verdicts = sharedPath("corpus/PEER-VERDICTS.tsv");
    if (!verdicts) ZE_REFERENCE_MISSING("corpus not present");
    if (!haveProgram("pdfsig") || !haveProgram("qpdf") || !haveProgram("openssl")) {
        ZE_REFERENCE_MISSING("pdfsig, qpdf or openssl not installed");
    }
    const auto corpus = verdicts->parent_path();
    const auto files = corpusFiles(*verdicts);
    ASSERT_FALSE(files.empty());

    for (const auto& name : files) {
        SCOPED_TRACE(name);
        const auto path = corpus / name;
        const auto file = readFile(path);
        const auto scan = locateSignatureDicts(file);
        EXPECT_TRUE(scan.complete);

        // pdfsig writes its dumps into the working directory, so the second run changes into a
        // fresh folder for each PDF. The PDF's path is used after that cd and therefore has to be
        // absolute. The exit status is dropped; a dump that was not written shows up at the
        // existence check below.
        const TemporaryDirectory folder;
        const auto listing = runCommand("pdfsig -nocert -no-ocsp " + quoted(path)).output;
        (void)runCommand("cd " + quoted(folder.path()) + " && pdfsig -nocert -no-ocsp -dump " +
                         quoted(path) + " >/dev/null 2>&1");
        const auto ranges = pdfsigRanges(listing);
        const auto headers =
            qpdfHeaders(runCommand("qpdf --show-xref " + quoted(path) + " 2>/dev/null").output);

        const bool dumpIsReference = !isEncrypted(file);
        std::set<std::size_t> matched;
        for (std::size_t n = 0; n < ranges.size(); ++n) {
            SCOPED_TRACE("pdfsig signature " + std::to_string(n + 1));
            // Skipped signatures stay out of `matched`, so the closing note may still print their
            // entries.
            if (!ranges[n] || rangesNotFramingContents.contains(name)) continue;
            const auto [a, b, c] = *ranges[n];
            std::optional<std::size_t> entry;
            for (std::size_t k = 0; k < scan.signatures.size(); ++k) {
                const auto& sig = scan.signatures[k];
                // Writers differ on whether the signed ranges include the delimiters. For "<3082>"
                // with '<' at 100, a may be 100 or 101 and b may be 105 or 106; both forms name
                // the same entry.
                if ((a == sig.outerStart || a == sig.payloadStart) &&
                    (b == sig.outerEnd || b == sig.payloadEnd)) {
                    entry = k;
                }
            }
            ASSERT_TRUE(entry) << "no entry for the range [0 - " << a << "], [" << b << " - " << c
                               << "]";
            // Recorded before the encryption check, so that an entry of an encrypted file still
            // counts as one pdfsig lists.
            matched.insert(*entry);
            const auto& sig = scan.signatures[*entry];
            ASSERT_TRUE(sig.isHex);
            if (!dumpIsReference) continue;

            // The dump suffix counts from 0, whereas the trace message counts from 1.
            const auto dump =
                folder.path() / (path.filename().string() + ".sig" + std::to_string(n));
            ASSERT_TRUE(std::filesystem::exists(dump));
            const auto dumped = readFile(dump);
            // The raw decoding keeps the padding behind the CMS and must equal the whole dump; the
            // trimmed one must end where openssl says the outer element ends.
            EXPECT_EQ(hexDecodeRaw(payloadOf(file, sig)), dumped);
            const auto trimmed = hexDecodeTrimmed(payloadOf(file, sig));
            ASSERT_TRUE(trimmed);
            if (const auto outer = opensslOuterLength(dump)) {
                // Has to be an assertion that stops the test: a larger length would put the
                // iterator below past the end of the dump.
                ASSERT_LE(*outer, static_cast<std::int64_t>(dumped.size()));
                EXPECT_EQ(*trimmed, Bytes(dumped.begin(), dumped.begin() + *outer));
            }
        }

        for (std::size_t k = 0; k < scan.signatures.size(); ++k) {
            const auto& sig = scan.signatures[k];
            for (const auto& [offset, header] : headers) {
                // Only a dictionary that opens directly behind its object header is compared. One
                // nested inside another object matches no offset here and is passed over.
                if (afterHeader(file, offset) == sig.dictStart) {
                    EXPECT_EQ(precedingObjectHeader(sig.dictStart, file), header);
                }
            }
            // What the closing note reports: entries beyond the signatures pdfsig lists.
            if (scan.signatures.size() > ranges.size() && !matched.contains(k)) {
                const std::string dict(file.begin() + sig.dictStart, file.begin() + sig.dictEnd);
                std::cout << "beyond pdfsig: " << name << " /Contents at " << sig.outerStart
                          << ", sub-filter " << parseName("/SubFilter", dict).value_or("(none)")
                          << "\n";
            }
        }
    }
}

TEST(SignatureScanCorpus, UsageRightsSignatureIsLeftOutButReads)
{
    const auto path = sharedPath("corpus/pdfjs/xfa_filled_imm1344e.pdf");
    if (!path) ZE_REFERENCE_MISSING("corpus not present");
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const auto file = readFile(*path);
    const auto scan = locateSignatureDicts(file);

    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // The dictionaries are searched for in the raw text, because the scan is expected not to
    // return the one this test is about. The final count proves that the checks in the loop ran,
    // and ran once.
    int usageRights = 0;
    for (auto at = text.find("/Contents <"); at != std::string_view::npos;
         at = text.find("/Contents <", at + 1)) {
        const auto key = static_cast<std::int64_t>(at);
        // "/Contents " has ten characters, so `open` is the '<' itself, the same position that
        // outerStart holds.
        const auto open = key + 10;
        const auto close =
            static_cast<std::int64_t>(text.find('>', static_cast<std::size_t>(open)));
        const auto dict = enclosingDict(key, close + 1, file);
        ASSERT_TRUE(dict);
        const auto dictBytes =
            ByteView(file).subspan(static_cast<std::size_t>(dict->first),
                                   static_cast<std::size_t>(dict->second - dict->first));
        if (!isUsageRightsDict(dictBytes)) continue;
        ++usageRights;
        for (const auto& sig : scan.signatures)
            EXPECT_NE(sig.outerStart, open);

        const auto cms = hexDecodeTrimmed(ByteView(file).subspan(
            static_cast<std::size_t>(open + 1), static_cast<std::size_t>(close - open - 1)));
        ASSERT_TRUE(cms);
        EXPECT_TRUE(CMS::parse(*cms));
        EXPECT_EQ(cms->at(1), 0x80); // indefinite outer length, zero padding behind it
        const TemporaryDirectory folder;
        const auto der = folder.path() / "usage-rights.der";
        writeFile(der, *cms);
        // The trimmed bytes have to end exactly with the end-of-contents octets: a shorter result
        // would have cut the CMS, a longer one would have kept padding.
        EXPECT_EQ(opensslIndefiniteLength(der), static_cast<std::int64_t>(cms->size()));
    }
    EXPECT_EQ(usageRights, 1);
}

TEST(SignatureScanReferences, IndefiniteLengthAgreesWithOpenssl)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    auto spec = detachedSignature(Bytes{'x'});
    spec.indefiniteLengths = true;
    const auto cms = makeSignedData(spec);
    const TemporaryDirectory folder;
    const auto der = folder.path() / "indefinite.der";
    writeFile(der, cms);
    // The first check compares with openssl, the second with the size of the generated structure,
    // so a length both sides get wrong in the same way would still fail.
    EXPECT_EQ(SignatureInspector::tlvLength(cms, 0, 0), opensslIndefiniteLength(der));
    EXPECT_EQ(SignatureInspector::tlvLength(cms, 0, 0), static_cast<std::int64_t>(cms.size()));
}
