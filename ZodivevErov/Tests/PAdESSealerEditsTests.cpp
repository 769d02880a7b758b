/*
 * Runs the sealer's static text edits on PDF objects, one table row at a time, and compares the
 * exact output, spacing included, or the exact failure. The rows go from appending a reference to
 * an array, through replacing an inline dictionary or /SigFlags, to merging a form and adding one
 * to a catalog. A single loop runs them with no state shared between rows, so their order does not
 * matter. A row without a result takes the failure path, where only a SigningError of the pdf kind
 * with the given text passes.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace ZodivevErov;

namespace {

// One row of the table. The edit is stored as a callable, not as its result, so that a throwing
// edit throws inside the loop's try block and not while the table is being built.
struct Edit {
    const char* name;
    std::function<PDFText()> run;
    std::optional<PDFText> result; // absent: it must fail
    // Kept as std::string, since messages are UTF-8 while PDFText holds raw bytes: byte E9 in the
    // input is quoted as C3 A9.
    std::string message = {};      // the failure's message
};

} // namespace

// The merge rows expect the low two /SigFlags bits to be set and higher ones kept: 1 and 2 become
// 3, 7 stays 7. A reference such as 5 0 R is replaced whole by 3; its 5 is not taken for the
// value, which would have given 7. The last argument of mergeAcroForm decides whether the
// reference enters /Fields; with false, /Fields is neither changed nor created.
TEST(PAdESSealerEdits, Table)
{
    using S = PAdESSealer;
    // An appended reference goes in front of the closing bracket with one space before it, hence
    // "[ 9 0 R]" for an empty array. The quoted-bytes row passes 62 bytes; the message keeps 59 x
    // and the E9, and drops "yz".
    const Edit edits[] = {
        {"array object gains the ref", [] { return S::appendToArray("[4 0 R]", "9 0 R"); },
         "[4 0 R 9 0 R]"},
        {"empty array", [] { return S::appendToArray("[]", "9 0 R"); }, "[ 9 0 R]"},
        {"not an array", [] { return S::appendToArray("<< /Type /Pages >>", "9 0 R"); },
         std::nullopt, "indirect array object is not an array: << /Type /Pages >>"},
        {"not an array: 60 bytes quoted as UTF-8",
         [] { return S::appendToArray(PDFText(59, 'x') + "\xE9yz", "9 0 R"); }, std::nullopt,
         "indirect array object is not an array: " + std::string(59, 'x') + "\xC3\xA9"},

        {"named array",
         [] { return S::appendRefToNamedArray("<< /Annots [1 0 R] >>", "/Annots", "9 0 R"); },
         "<< /Annots [1 0 R 9 0 R] >>"},
        {"nested /Annots array",
         [] {
             // The first ] closes only the inner array, so the search has to count depth and
             // insert before the second one.
             return S::appendRefToNamedArray("<</Annots[[1 0 R] 2 0 R]/X 1>>", "/Annots", "9 0 R");
         },
         "<</Annots[[1 0 R] 2 0 R 9 0 R]/X 1>>"},
        {"brackets inside strings and comments",
         [] {
             // Neither the ] in the literal string nor the one in the comment, which ends at the
             // newline, may close the array; the reference lands after 1 0 R.
             return S::appendRefToNamedArray("<< /Annots [(a]) <5D> %]\n 1 0 R] >>", "/Annots",
                                             "9 0 R");
         },
         "<< /Annots [(a]) <5D> %]\n 1 0 R 9 0 R] >>"},
        {"whole name only",
         [] {
             // /AnnotsX begins with the key but is another name, so its array stays as it is. The
             // tab between key and array counts as white space and is kept.
             return S::appendRefToNamedArray("<< /AnnotsX [1 0 R] /Annots\t[] >>", "/Annots",
                                             "9 0 R");
         },
         "<< /AnnotsX [1 0 R] /Annots\t[ 9 0 R] >>"},
        {"key missing", [] { return S::appendRefToNamedArray("<< >>", "/Annots", "9 0 R"); },
         std::nullopt, "/Annots not found for array merge"},
        {"nothing after the key",
         [] { return S::appendRefToNamedArray("<< /Annots", "/Annots", "9 0 R"); }, std::nullopt,
         "/Annots array not found"},
        {"not an inline array",
         [] { return S::appendRefToNamedArray("<< /Annots 5 0 R >>", "/Annots", "9 0 R"); },
         std::nullopt, "/Annots value is not an inline array"},
        {"unterminated",
         [] { return S::appendRefToNamedArray("<< /Annots [1 0 R >>", "/Annots", "9 0 R"); },
         std::nullopt, "/Annots array unterminated"},
        {"unterminated behind a string",
         [] { return S::appendRefToNamedArray("<< /Annots [(]>>", "/Annots", "9 0 R"); },
         std::nullopt, "/Annots array unterminated"},

        {"inline value replaced",
         [] {
             // The value ends at the >> that matches its own <<, so /Type stays. Where no complete
             // dictionary follows the key, or the key is absent, the rows below expect the input
             // back unchanged, unlike the array edits, which throw.
             return S::replaceInlineValue("<< /AcroForm << /Fields [] >> /Type /Catalog >>",
                                          "/AcroForm", "<< /New 1 >>");
         },
         "<< /AcroForm << /New 1 >> /Type /Catalog >>"},
        {"inline value with a hex string at its end",
         [] { return S::replaceInlineValue("<< /A <</V <AB>>> /B 1 >>", "/A", "<< >>"); },
         "<< /A << >> /B 1 >>"},
        {"inline value with brackets in a string",
         [] { return S::replaceInlineValue("<< /A <</T (>>)>> /B 1 >>", "/A", "<< >>"); },
         "<< /A << >> /B 1 >>"},
        {"inline value: key missing",
         [] { return S::replaceInlineValue("<< /B << >> >>", "/A", "<< >>"); }, "<< /B << >> >>"},
        {"inline value: no dictionary after the key",
         [] { return S::replaceInlineValue("<< /A 5 0 R", "/A", "<< >>"); }, "<< /A 5 0 R"},
        {"inline value: unbalanced",
         [] { return S::replaceInlineValue("<< /A << /B 1", "/A", "<< >>"); }, "<< /A << /B 1"},

        {"SigFlags replaced", [] { return S::replaceSigFlags("<< /SigFlags  12 >>", 3); },
         "<< /SigFlags  3 >>"},
        {"SigFlags missing", [] { return S::replaceSigFlags("<< /Fields [] >>", 3); },
         "<< /Fields [] >>"},

        {"merge: SigFlags 1",
         [] { return S::mergeAcroForm("<< /Fields [] /SigFlags 1 >>", "9 0 R", true); },
         "<< /Fields [ 9 0 R] /SigFlags 3 >>"},
        {"merge: SigFlags 2",
         [] { return S::mergeAcroForm("<< /SigFlags 2 /Fields [1 0 R] >>", "9 0 R", true); },
         "<< /SigFlags 3 /Fields [1 0 R 9 0 R] >>"},
        {"merge: SigFlags 3 stays",
         [] { return S::mergeAcroForm("<< /Fields [] /SigFlags 3 >>", "9 0 R", false); },
         "<< /Fields [] /SigFlags 3 >>"},
        {"merge: SigFlags 7 stays",
         [] { return S::mergeAcroForm("<< /SigFlags 7 /Fields [] >>", "9 0 R", true); },
         "<< /SigFlags 7 /Fields [ 9 0 R] >>"},
        {"merge: SigFlags by reference",
         [] { return S::mergeAcroForm("<< /SigFlags 5 0 R /Fields [] >>", "9 0 R", false); },
         "<< /SigFlags 3 /Fields [] >>"},
        {"merge: no SigFlags", [] { return S::mergeAcroForm("<< /Fields [] >>", "9 0 R", true); },
         "<< /Fields [ 9 0 R]  /SigFlags 3 >>"},
        {"merge: no Fields", [] { return S::mergeAcroForm("<< /DA (x) >>", "9 0 R", true); },
         "<< /DA (x)  /Fields [9 0 R]  /SigFlags 3 >>"},
        {"merge: no Fields, caller keeps them",
         [] { return S::mergeAcroForm("<< /DA (x) >>", "9 0 R", false); },
         "<< /DA (x)  /SigFlags 3 >>"},
        {"merge: indirect Fields fails",
         [] { return S::mergeAcroForm("<< /Fields 4 0 R >>", "9 0 R", true); }, std::nullopt,
         "/Fields value is not an inline array"},

        {"catalog gains the form",
         [] { return S::augmentedCatalog("<< /Type /Catalog /Pages 2 0 R >>", 7); },
         "<< /Type /Catalog /Pages 2 0 R  /AcroForm 7 0 R >>"},
        {"catalog with a form", [] { return S::augmentedCatalog("<< /AcroForm 3 0 R >>", 7); },
         std::nullopt, "catalog already has /AcroForm \u2014 not supported"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // A success row runs outside the try block, so an unexpected exception leaves the test
        // body and fails the test.
        if (edit.result) {
            EXPECT_EQ(edit.run(), *edit.result);
            continue;
        }
        try {
            (void)edit.run();
            // ADD_FAILURE records the failure without throwing; without it, an edit that wrongly
            // succeeds would pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const SigningError& error) {
            EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
            EXPECT_EQ(error.message(), edit.message);
        }
    }
}
