#pragma once

#include <vector>

#include "ZodivevErov/Geometry.hpp"

namespace ZodivevErov {

// A hand-written signature: one list of points per pen-down stroke, in drawing order, normalised
// to the signature box with x from 0 (left) to 1 (right) and y from 0 (top) to 1 (bottom).
struct SignatureStroke {
    std::vector<std::vector<Point>> strokes;

    // True when there is no stroke or every stroke is empty.
    [[nodiscard]] bool isEmpty() const;

    friend bool operator==(const SignatureStroke&, const SignatureStroke&) = default;
};

} // namespace ZodivevErov
