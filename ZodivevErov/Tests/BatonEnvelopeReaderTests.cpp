#include "BatonEnvelopeReaderTestSupport.hpp"
#include "PDFStructureTestSupport.hpp"
#include "Support/References.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ZodivevErov;
using namespace BatonReaderTest;
using TestSupport::TestPDF;

namespace {

using Names = std::set<std::string>;
using Signatures = std::vector<SignatureInfo>;

std::optional<BatonEnvelope::Status> read(const Bytes& file, const Signatures& signatures)
{
    return detail::inspect(shared(file), signatures, noInspection);
}

// The fields are numbered 10 to 12 in slot order and hold no /V, so the three slots start
// unsigned. Tests change this layout before building it.
Layout slotsABC()
{
    Layout layout;
    layout.baton = batonOf(abc());
    layout.fields = {{10, field("A")}, {11, field("B")}, {12, field("C")}};
    return layout;
}

// The manifest of JSON text written as it stands.
std::string batonOfJSON(const std::string& json)
{
    // The Base64 alphabet has no parentheses or backslashes, so the text can stand in a literal
    // PDF string without escapes.
    return "(" +
           encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())) +
           ")";
}

// The manifest of A, B and C with its JSON padded with blanks, so that its Base64 text has the
// given length.
std::string paddedBaton(std::size_t base64Length)
{
    // Four Base64 characters carry three bytes: a length of 400 needs 300 bytes of JSON. The
    // length must be a multiple of 4 and leave room for the JSON itself, as the subtraction is
    // unsigned and would wrap. Blanks after the closing brace are still valid JSON, so length is
    // the one thing that changes.
    auto json = abc().toJSON();
    json.append(base64Length / 4 * 3 - json.size(), ' ');
    return batonOfJSON(json);
}

// Well formed on its own; listed twice, it gives two slots of the same field name.
const char* const slotJSON =
    R"({"index":0,"fieldName":"A","signerName":"n","pageIndex":0,"rect":{"x":0,"y":0,"width":1,"height":1}})";

} // namespace

TEST(BatonReader, ReadsTheEnvelopeWhereverItsDictionariesStandAndHoweverTheFileIsEncrypted)
{
    // No signed names, not locked and not tampered: what an unsigned document must give in
    // whatever form it is stored.
    const BatonEnvelope::Status expected(abc(), {}, false, false);
    struct Encryption {
        const char* name;
        const char* qpdfArguments; // none: the file as built
    };
    const Encryption encryptions[] = {
        {"plain", nullptr},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
        {"AES-256", "--encrypt '' owner 256 --"},
        {"AES-256, object streams", "--object-streams=generate --encrypt '' owner 256 --"},
    };
    // Each bit of shape makes one dictionary an object of its own. Shape 0 nests the whole
    // envelope in the catalog; shape 5 (binary 101) has /PieceInfo and /Private as objects, with
    // /NorvelSign inline between them.
    for (int shape = 0; shape < 8; ++shape) {
        auto layout = slotsABC();
        layout.pieceInfoIndirect = (shape & 1) != 0;
        layout.norvelSignIndirect = (shape & 2) != 0;
        layout.privateIndirect = (shape & 4) != 0;
        const auto plain = documentOf(layout).build().bytes;
        for (const auto& encryption : encryptions) {
            SCOPED_TRACE(std::string(encryption.name) + ", shape " + std::to_string(shape));
            auto file = plain;
            if (encryption.qpdfArguments) {
                auto encrypted = StructureTest::qpdfRewrite(plain, encryption.qpdfArguments);
                if (!encrypted) ZE_REFERENCE_MISSING("qpdf is not installed");
                file = std::move(*encrypted);
                // Proves that the rewritten file really is encrypted; otherwise the case would
                // pass by reading a plain file.
                ASSERT_TRUE(PDFReader::parse(shared(file)).crypt);
            }
            EXPECT_EQ(read(file, {}), expected);
        }
    }
}

TEST(BatonReader, ReadsAManifestWrittenAsUTF16)
{
    auto layout = slotsABC();
    const auto manifest = manifestOf(abc());
    // FEFF is the byte order mark that tells a PDF text string in UTF-16BE from one in single
    // bytes.
    std::string hex = "<FEFF";
    // Manifest characters are ASCII, so each becomes a zero byte and its own code: 'A' is written
    // 0041. The cast to unsigned char keeps the shift from seeing a negative value.
    for (const char c : manifest) {
        static const char digits[] = "0123456789ABCDEF";
        hex += "00";
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    layout.baton = hex + ">";
    EXPECT_EQ(read(documentOf(layout).build().bytes, {}),
              BatonEnvelope::Status(abc(), {}, false, false));
}

TEST(BatonReader, GivesNoStatusAndInspectsNothingWithoutAUsableEnvelope)
{
    const auto manifest = manifestOf(abc());
    // Erases from the key's opening quote through the next comma, which leaves valid JSON only for
    // a key that has another one after it and a value without commas.
    const auto withoutKey = [](std::string json, const std::string& key) {
        const auto at = json.find("\"" + key + "\"");
        const auto end = json.find(',', at);
        return json.erase(at, end - at + 1);
    };
    const std::string envelopeJSON = abc().toJSON();
    // If the text to replace does not occur, find gives npos and replace throws std::out_of_range,
    // so a change in the JSON's spelling cannot turn the case into a test of an unchanged
    // manifest.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto json = envelopeJSON;
        json.replace(json.find(from), from.size(), to);
        return batonOfJSON(json);
    };

    struct Case {
        const char* name;
        std::function<TestPDF()> document;
    };
    // The inner lambda copies the string because it runs in the loop below, long after this call
    // has returned.
    const auto withBaton = [](std::string baton) {
        return [baton] {
            auto layout = slotsABC();
            layout.baton = baton;
            return documentOf(layout);
        };
    };
    // The cases fail at successive stages: finding the dictionaries, decoding the Base64, parsing
    // the JSON, checking its content, and the size limit.
    const Case cases[] = {
        {"no /PieceInfo",
         [] {
             auto layout = slotsABC();
             layout.baton.reset();
             return documentOf(layout);
         }},
        {"/PieceInfo without /NorvelSign",
         [] {
             // Object 7 keeps its good manifest, and /OtherApp even points to it. The envelope
             // must be found through /NorvelSign, not through whichever application's entry comes
             // first.
             auto pdf = documentOf(slotsABC());
             pdf.update().object(5, "<< /OtherApp << /Private 7 0 R >> >>");
             return pdf;
         }},
        {"/PieceInfo naming a missing object",
         [] {
             // No revision defines object 99, so the reference leads nowhere although the envelope
             // objects of the first revision are still in the file.
             auto pdf = documentOf(slotsABC());
             pdf.update().object(1, "<< /Type /Catalog /Pages 2 0 R /PieceInfo 99 0 R >>");
             return pdf;
         }},
        {"no /Baton", withBaton("")},
        {"Base64 with a line break",
         withBaton("(" + manifest.substr(0, 8) + "\n" + manifest.substr(8) + ")")},
        {"Base64 with a star", withBaton("(*" + manifest.substr(1) + ")")},
        {"JSON without lockOnFinal",
         withBaton(batonOfJSON(withoutKey(envelopeJSON, "lockOnFinal")))},
        {"version 2", withBaton(replaced("\"version\":1", "\"version\":2"))},
        {"no slots",
         withBaton(batonOfJSON(
             R"({"version":1,"chainId":"c","originatorName":"o","lockOnFinal":false,"slots":[]})"))},
        {"two slots of one name",
         withBaton(batonOfJSON(
             std::string(
                 R"({"version":1,"chainId":"c","originatorName":"o","lockOnFinal":false,"slots":[)") +
             slotJSON + "," + slotJSON + "]}"))},
        {"a manifest one Base64 quantum over the cap",
         withBaton(paddedBaton(BatonEnvelope::maxManifestBytes + 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = shared(c.document().build().bytes);
        EXPECT_EQ(detail::inspect(file, std::nullopt, noInspection), std::nullopt);
    }

    // The same padding at the cap still reads.
    int inspections = 0;
    const auto file =
        shared(withBaton(paddedBaton(BatonEnvelope::maxManifestBytes))().build().bytes);
    // Here the callback is expected: the envelope is usable and the signatures are absent, so they
    // are asked for exactly once. Together with the case 4 characters longer, this fixes the limit
    // as inclusive.
    const auto status = detail::inspect(file, std::nullopt, [&](const auto&) {
        ++inspections;
        return Signatures{};
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->envelope, abc());
    EXPECT_EQ(inspections, 1);
}

namespace {

// Slots A, B and C with the field states given as "s" (signed), "u" (unsigned), "f" (a text
// value), "t" (signed by a document time stamp: its value looks like any other) or "-" (no
// field); plus field T, outside the envelope, signed by a later time stamp when `timestampField`.
Layout fieldsOf(const std::string& states, bool timestampField = false)
{
    // Position gives both name and number: "sus" makes A (10) signed, B (11) unsigned and C (12)
    // signed. Signed fields share value object 20, which is enough because the tests supply the
    // signatures themselves. Thus 's' and 't' build the same field, and only the signature passed
    // along tells them apart.
    auto layout = slotsABC();
    layout.fields.clear();
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        const auto number = static_cast<std::int64_t>(10 + i);
        switch (states[i]) {
        case 's':
        case 't': layout.fields.emplace_back(number, field(name, "/V 20 0 R")); break;
        case 'u': layout.fields.emplace_back(number, field(name)); break;
        case 'f': layout.fields.emplace_back(number, field(name, "/V (signed)")); break;
        default: break;
        }
    }
    if (timestampField) layout.fields.emplace_back(13, field("T", "/V 20 0 R"));
    layout.objects = {{20, signatureValue()}};
    return layout;
}

} // namespace

TEST(BatonReader, FindsTamperingFromSignaturesFieldsAndTheFirstSignedRevision)
{
    using Make = std::function<TestPDF::File()>;
    using SignaturesOf = std::function<Signatures(const TestPDF::File&)>;
    const auto fileSize = [](const TestPDF::File& file) {
        return static_cast<std::int64_t>(file.bytes.size());
    };
    // Gives count valid signatures that all end at the end of the file, so no later revision is
    // left to compare.
    const auto validUpTo = [&](std::size_t count) {
        return [=](const TestPDF::File& file) {
            return Signatures(count, signature(Integrity::valid, fileSize(file)));
        };
    };
    const auto built = [](const std::string& states, bool timestampField = false) {
        return [=] { return documentOf(fieldsOf(states, timestampField)).build(); };
    };
    // A signed in a first revision that carries the given /Baton (none when absent); the
    // envelope of A, B and C written by an update.
    const auto envelopeAddedLater = [](std::optional<std::string> firstBaton) {
        // The copy is taken before /Baton is replaced, so the update writes the full envelope over
        // the first revision's. Fields are the same in both revisions; any difference in the
        // result comes from the envelope alone.
        return [=] {
            auto layout = fieldsOf("suu");
            const auto current = layout;
            layout.baton = firstBaton;
            auto pdf = documentOf(layout);
            return updatingEnvelope(pdf, current).build();
        };
    };
    // Without an end, the signature covers just the first revision, and the update lies outside
    // it. The choice asks whether an end is present, not whether it is nonzero, so an end of 0
    // reaches the reader as 0.
    const auto firstRevision = [&](Integrity integrity, std::optional<std::int64_t> end) {
        return [=](const TestPDF::File& file) {
            return Signatures{signature(integrity, end ? end : file.revisionEnds.front())};
        };
    };

    struct Case {
        const char* name;
        Make make;
        SignaturesOf signatures;
        Names signedNames;
        bool tampered;
    };
    // A shortened envelope rather than a foreign one: losing slot C must already count as a
    // difference.
    const auto ab = BatonTest::envelope({BatonTest::slot(0, "A"), BatonTest::slot(1, "B")});
    // The expected results follow a few rules. Signed slots must form an unbroken run from the
    // first: "ssu" is good, "sus" is not, and a missing field breaks the run as an unsigned one
    // does. There must be enough valid signatures for them, time stamps not counted: "ssu" with
    // one signature is tampered. The envelope must also match the one in the revision that the
    // smallest signed end closes, if that end lies within the file.
    const Case cases[] = {
        {"no signatures, nothing signed", built("uuu"), validUpTo(0), {}, false},
        {"one signature changed later",
         built("suu"),
         [&](const auto& file) {
             return Signatures{signature(Integrity::changedLater, fileSize(file))};
         },
         {},
         true},
        {"an invalid signature beside a valid one",
         built("suu"),
         [&](const auto& file) {
             // The valid signature alone would suffice for A, as the whole-file case below shows,
             // so the tampering verdict comes from the invalid one beside it.
             return Signatures{signature(Integrity::valid, fileSize(file)),
                               signature(Integrity::invalid, std::nullopt)};
         },
         {},
         true},
        {"the first signed revision holds no envelope",
         envelopeAddedLater(std::nullopt),
         firstRevision(Integrity::valid, std::nullopt),
         {},
         true},
        {"the first signed revision holds another envelope",
         envelopeAddedLater(batonOf(ab)),
         firstRevision(Integrity::valid, std::nullopt),
         {},
         true},
        {"the first signed revision holds the same envelope",
         envelopeAddedLater(batonOf(abc())),
         firstRevision(Integrity::valid, std::nullopt),
         {"A"},
         false},
        {"the first signed revision's manifest, the same envelope, is over the cap",
         envelopeAddedLater(paddedBaton(BatonEnvelope::maxManifestBytes + 4)),
         firstRevision(Integrity::valid, std::nullopt),
         {},
         true},
        {"the same, with a smallest end of 0: no comparison",
         envelopeAddedLater(std::nullopt),
         firstRevision(Integrity::valid, 0),
         {"A"},
         false},
        {"the same, with a smallest end beyond the file: no comparison",
         envelopeAddedLater(std::nullopt),
         firstRevision(Integrity::valid, 1'000'000),
         {"A"},
         false},
        {"the same, with no end at all",
         envelopeAddedLater(std::nullopt),
         [](const auto&) { return Signatures{signature(Integrity::valid, std::nullopt)}; },
         {"A"},
         false},
        {"an end equal to the length compares the whole file",
         built("suu"),
         validUpTo(1),
         {"A"},
         false},
        {"A and C signed, B not", built("sus"), validUpTo(2), {}, true},
        {"A and B signed by two valid signatures", built("ssu"), validUpTo(2), {"A", "B"}, false},
        {"two signed, one valid signature", built("ssu"), validUpTo(1), {}, true},
        {"B's field missing counts as unsigned", built("s-u"), validUpTo(1), {"A"}, false},
        {"a signature after a missing field", built("s-s"), validUpTo(2), {}, true},
        {"A holds a text value", built("fuu"), validUpTo(0), {}, true},
        {"A signed by a time stamp, no other signature",
         built("tuu"),
         [&](const auto& file) {
             // The field looks signed, but a time stamp is no signer's signature: one signed slot
             // stands against none that count.
             return Signatures{signature(Integrity::valid, fileSize(file), true)};
         },
         {},
         true},
        {"A signed, then a time stamp in a field of its own",
         built("suu", true),
         [&](const auto& file) {
             // Field T is outside the envelope and its signature is a time stamp, so neither
             // enters the count: one slot, A, and one signature.
             return Signatures{signature(Integrity::valid, fileSize(file)),
                               signature(Integrity::valid, fileSize(file), true)};
         },
         {"A"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make();
        // Signatures are made after the file because their ends are taken from its size or its
        // revisions.
        const auto status = read(file.bytes, c.signatures(file));
        ASSERT_TRUE(status);
        // The envelope reported is the current one even where the first signed revision had
        // another or none. The signed names, in contrast, are empty in each tampered case.
        EXPECT_EQ(status->envelope, abc());
        EXPECT_EQ(status->signedFieldNames, c.signedNames);
        EXPECT_EQ(status->isTampered, c.tampered);
        EXPECT_FALSE(status->isLocked);
    }
}

TEST(BatonReader, AWalkCutShortByItsVisitLimitIsTampered)
{
    // A, signed, stands first in /Fields, so the walk (last pushed first) reads it last.
    for (const std::size_t fields : {detail::fieldVisitLimit, detail::fieldVisitLimit + 1}) {
        SCOPED_TRACE(fields);
        auto layout = fieldsOf("s");
        // Counting from 1 makes A plus the added fields equal the wanted total. Their object
        // numbers start at 101, clear of the signature value at 20.
        for (std::size_t i = 1; i < fields; ++i)
            layout.fields.emplace_back(100 + i, field("F" + std::to_string(i)));
        const auto file = documentOf(layout).build().bytes;
        const auto status =
            read(file, {signature(Integrity::valid, static_cast<std::int64_t>(file.size()))});
        ASSERT_TRUE(status);
        // At the limit, A is the last field visited and is still read. One field more and the walk
        // ends before A, so the reader must report tampering instead of passing A off as unsigned.
        const bool cut = fields > detail::fieldVisitLimit;
        EXPECT_EQ(status->isTampered, cut);
        EXPECT_EQ(status->signedFieldNames, cut ? Names{} : Names{"A"});
    }
}

TEST(BatonReader, LocksFromCertificationAndFieldLocks)
{
    const auto certified = [](int permission) {
        return documentOf(certifying(fieldsOf("uuu"), permission)).build().bytes;
    };
    // A is given a value together with its lock, so the lock is that of a signed field. The
    // signature list passed below stays empty; isTampered is not checked here.
    const auto fieldLock = [] {
        auto layout = fieldsOf("uuu");
        layout.fields[0].second =
            field("A", "/V 20 0 R /Lock << /Type /SigFieldLock /Action /All >>");
        return documentOf(layout).build().bytes;
    };
    // This file cannot be opened without its password, and the reader is given none, so no status
    // is expected. The result is absent when qpdf is missing.
    const auto userPassword = [] {
        return StructureTest::qpdfRewrite(documentOf(fieldsOf("uuu")).build().bytes,
                                          "--encrypt user owner 256 --");
    };

    struct Case {
        const char* name;
        std::optional<Bytes> file;
        std::optional<bool> isLocked; // absent: no status
        bool isDocumentLocked;
        bool canPrepare;
    };
    // The last two columns are not opposites. Certification for form filling or annotations leaves
    // the document unlocked, yet forbids preparing an envelope. An unreadable file is neither
    // locked nor fit to prepare.
    const Case cases[] = {
        {"neither certified nor locked", documentOf(fieldsOf("uuu")).build().bytes, false, false,
         true},
        {"certified, no changes", certified(1), true, true, false},
        {"certified, form filling", certified(2), false, false, false},
        {"certified, annotations", certified(3), false, false, false},
        {"a field lock of the whole document", fieldLock(), true, true, false},
        {"not a PDF", TestPDF::bytesOf("%PDF-1.7\nnothing else\n"), std::nullopt, false, false},
        {"a user password", userPassword(), std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file) ZE_REFERENCE_MISSING("qpdf is not installed");
        const auto file = shared(*c.file);
        const auto status = detail::inspect(file, Signatures{}, noInspection);
        // Compares presence first, so a status that is missing or unexpected fails here, and the
        // value is read only when both sides have one.
        EXPECT_EQ(status.has_value(), c.isLocked.has_value());
        if (status && c.isLocked) {
            EXPECT_EQ(status->isLocked, *c.isLocked);
        }
        EXPECT_EQ(BatonEnvelope::isDocumentLocked(file), c.isDocumentLocked);
        EXPECT_EQ(BatonEnvelope::canPrepare(file), c.canPrepare);
    }
}
