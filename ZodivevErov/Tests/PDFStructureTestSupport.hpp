#pragma once

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Shared by the PDFStructure tests: files from TestPDF, qpdf rewrites, and error messages.
namespace StructureTest {

inline std::shared_ptr<const ZodivevErov::Bytes> fileOf(const TestSupport::TestPDF& pdf)
{
    return std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes);
}

inline ZodivevErov::PDFReader readerOf(const TestSupport::TestPDF& pdf)
{
    return ZodivevErov::PDFReader::parse(fileOf(pdf));
}

// The catalog's dictionary text.
inline std::string catalogOf(const ZodivevErov::PDFReader& reader)
{
    using ZodivevErov::PDFReader;
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    EXPECT_TRUE(root);
    return PDFReader::dictionaryBody(PDFReader::bytesOfText(reader.objectBody(root.value_or(0))),
                                     0);
}

// The file rewritten by `qpdf <arguments> in out`; absent when qpdf is not installed. A qpdf
// failure fails the test.
inline std::optional<ZodivevErov::Bytes> qpdfRewrite(const ZodivevErov::Bytes& file,
                                                     const std::string& arguments)
{
    if (!TestSupport::haveProgram("qpdf")) return std::nullopt;
    TestSupport::TemporaryDirectory directory;
    const auto in = directory.path() / "in.pdf";
    const auto out = directory.path() / "out.pdf";
    TestSupport::writeFile(in, file);
    const auto run = TestSupport::runCommand("qpdf " + arguments + " '" + in.string() + "' '" +
                                             out.string() + "' 2>&1");
    // 3 is qpdf's "succeeded with warnings".
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << arguments << ": " << run.output;
    return TestSupport::readFile(out);
}

// Encrypted with AES-256 and the empty user password.
inline const char* const encryptAES256 = "--encrypt '' owner 256 --";

// The SigningError::pdf message of the call, or a marker when it does not throw one.
inline std::string pdfErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ZodivevErov::SigningError& e) {
        return e.kind() == ZodivevErov::SigningError::Kind::pdf ? e.message() : "(other kind)";
    }
    return "(no error)";
}

} // namespace StructureTest
