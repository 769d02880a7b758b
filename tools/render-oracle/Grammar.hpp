#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Bases.hpp"
#include "Revision.hpp"
#include "UpdateWriter.hpp"
#include "Witness.hpp"

// The grammar of writer operations the oracle draws its cases from: a table of named
// operations, one function each, in four kinds. Object operations write objects into an update
// (redefine, free, duplicate, change any key, add or reorder annotations, widgets, fields and
// appearances); section operations bend that update's cross-reference rows, /Prev or startxref;
// writer operations append a whole update the way a real writer does (our sealer, the DSS
// appender, a time stamp, poppler's signer); tail operations append bytes after the last
// "%%EOF". Operations that real writers perform are legitimate: a case made of those alone must
// read valid.
namespace RenderOracle {

using Random = std::mt19937_64;

// A case being built.
struct Case {
    const SignedBase* base = nullptr;
    std::shared_ptr<const Bytes> file;
    // What was done, in order: "duplicateRow(4, new first)".
    std::vector<std::string> operations;
    // Only legitimate operations so far.
    bool legitimate = true;
    // mupdf witnesses too: a viewer may have to rebuild the object map, or the case adds or
    // changes an unsigned signature field, over which mupdf draws a placeholder of its own.
    bool askMupdf = false;
    // Where legitimate operations drew (a visible signature).
    std::vector<Mask> masks;
};

// One update being written over the latest revision.
struct Edit {
    Case& kase;
    const Revision& latest;
    UpdateWriter& update;
    Random& random;
    // Adds to the case's description.
    void note(const std::string& what) const { kase.operations.back() += what; }
};

struct Operation {
    enum class Kind { object, section, writer, tail };
    const char* name;
    Kind kind;
    bool legitimate;
    // The audit rules (RevisionAudit::detail::Rule bits) whose holes it reaches.
    unsigned rules;
    // How often it is drawn, relative to the others of its kind.
    int weight;
    // Object and section operations: writes into the update; false when it does not fit.
    bool (*onUpdate)(Edit&) = nullptr;
    // Writer and tail operations: replaces the case's file; false when it does not fit.
    bool (*onFile)(Case&, Random&) = nullptr;
};

[[nodiscard]] const std::vector<Operation>& grammar();

// What the cases aim at.
struct Aim {
    // Rule bits: every case holds an operation aimed at one of them.
    unsigned rules = 0;
    // When not empty, the only operations drawn (by name).
    std::set<std::string, std::less<>> only;
};

// A case over the base: some updates of random operations, or (a quarter of them, when not
// aimed at rules) legitimate operations alone. A case without operations is not to be run.
[[nodiscard]] Case buildCase(const SignedBase& base, Random& random, const Aim& aim);

} // namespace RenderOracle
