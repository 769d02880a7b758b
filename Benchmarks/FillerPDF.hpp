#pragma once

#include "Support/TestPDF.hpp"

#include <cstdint>
#include <string>

namespace BenchmarkSupport {

// Adds pairs of a small annotation dictionary and a 1 KB content stream, numbered from `first`
// on, until they take about `megabytes` MB: the bulk of a large file that readers must pass.
inline void addFiller(TestSupport::TestPDF& pdf, std::int64_t megabytes, std::int64_t first)
{
    const auto content = TestSupport::TestPDF::bytesOf(std::string(1000, 'q'));
    const auto pairs = megabytes * 1024 * 1024 / 1200;
    for (std::int64_t k = 0; k < pairs; ++k) {
        const auto number = first + 2 * k;
        pdf.object(number, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note " +
                               std::to_string(k) + ") /AP " + std::to_string(number + 1) +
                               " 0 R >>")
            .stream(number + 1, "/Subtype /Form", content);
    }
}

} // namespace BenchmarkSupport
