#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// Signed files followed by an update shaped to make the inspection, above all the revision
// audit, spend time or memory out of proportion to their size. The signature is a test-PKI
// signature in a new field, appended as an update of its own; what comes after it is the
// hostile update. Each builder takes a scale, so that tests run small variants of the shapes
// the benchmarks measure at full size.
//
// The page-tree shapes put their bulk in the signed revision, where the audit walks it, and end
// with an update that rewrites only the document information: a change the audit allows, but
// one that makes it read what the signed pages draw.
namespace TestSupport::HostileUpdates {

// One signed page, then an update of `count` small dictionaries that nothing names, each with a
// string of 32 letters s: a scan that looks for a "stream" keyword after every object, through
// the rest of the file, stops at each letter.
[[nodiscard]] ZodivevErov::Bytes manySmallObjects(std::int64_t count);

// `pages` pages under one page-tree root whose inline /Resources names `entries` fonts (all
// the same font object) that every page inherits.
[[nodiscard]] ZodivevErov::Bytes inheritedResources(std::int64_t pages, std::int64_t entries);

// `pages` pages sharing one /Annots array of `annotations` squares, each showing the same
// appearance stream.
[[nodiscard]] ZodivevErov::Bytes sharedAnnotations(std::int64_t pages, std::int64_t annotations);

// One page with an empty signature field of `kids` widget kids, all listed in the page's
// /Annots.
[[nodiscard]] ZodivevErov::Bytes widgetKidsSigned(std::int64_t kids);

// One signed page, then an update that adds an empty signature field of `kids` widget kids,
// each without area, and lists them in the page's /Annots and the field in the form.
[[nodiscard]] ZodivevErov::Bytes widgetKidsAdded(std::int64_t kids);

// A small document signed `count` times, each signature an update of its own, with the byte
// range of each signature in signing order.
struct SignedInTurn {
    ZodivevErov::Bytes bytes;
    std::vector<std::array<std::int64_t, 4>> byteRanges;
};
[[nodiscard]] SignedInTurn signedInTurn(std::int64_t count, std::size_t fillerBytes = 0);

} // namespace TestSupport::HostileUpdates
