#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"

// The signed documents every case starts from: plain ones of each file structure, ones with a
// form, optional content or annotations, and ones an attacker prepared before they were signed
// (a later copy of the content hidden in the signed bytes, objects with two roles, references
// to objects nobody defined). Each is signed by the test signer and by our sealer.
namespace RenderOracle {

using ZodivevErov::Bytes;

// What the page shows when signed, and what an attacker would rather it showed.
[[nodiscard]] std::string signedContent();
[[nodiscard]] std::string alteredContent();

// An empty signature field of a base and where it lies on page 0, in points from the page's
// top-left corner (the sealer's frame).
struct EmptyField {
    std::string name;
    ZodivevErov::Rect rect;
};

struct SignedBase {
    std::string name; // "document / signer"
    std::shared_ptr<const Bytes> file;
    // The end of the first signature's signed bytes: the whole signed file.
    std::int64_t signedEnd = 0;
    std::vector<EmptyField> emptyFields;
    // An attacker gave objects two roles or left references dangling: a legitimate writer that
    // rewrites one role may change what the other draws, so its update need not read valid,
    // and /Info is no longer the document's own to rewrite.
    bool rolesShared = false;
    // The catalog names an XMP stream of its own.
    bool hasMetadata = false;
};

struct BaseSet {
    std::vector<SignedBase> bases;
    // Documents that could not be made for want of a reference tool (qpdf), a line each.
    std::vector<std::string> missingReferences;
    // Documents a signer refused (an attacker's preparation it will not sign), a line each.
    std::vector<std::string> leftOut;
    // Documents that do not read valid once signed, before any update: false alarms.
    std::vector<std::string> notValid;
};
[[nodiscard]] BaseSet makeBases();

} // namespace RenderOracle
