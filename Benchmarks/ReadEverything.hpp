#pragma once

#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <benchmark/benchmark.h>

#include <memory>

// What a reader of untrusted files does with one: parse it, read every object it lists and
// build the structure a writer needs. Failures are answers too; only the cost is of interest.
inline void readEverything(const std::shared_ptr<const ZodivevErov::Bytes>& file)
{
    using ZodivevErov::SigningError;
    try {
        const auto reader = ZodivevErov::PDFReader::parse(file);
        for (const auto& entry : reader.locations) {
            try {
                benchmark::DoNotOptimize(reader.objectBodyView(entry.first));
            } catch (const SigningError&) {
            }
        }
        benchmark::DoNotOptimize(ZodivevErov::PDFStructure::parse(file, 0));
    } catch (const SigningError&) {
    }
}
