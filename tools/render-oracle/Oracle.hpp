#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bases.hpp"

// The oracle's loop: cases drawn from the grammar over the bases, each inspected by us and drawn
// by the viewers. A visible difference between the signed revision and the whole file that we
// call valid is a counterexample; a case of legitimate operations that we do not call valid is a
// false alarm.
namespace RenderOracle {

struct Options {
    std::uint64_t seed = 1;
    double seconds = 60;
    std::optional<std::uint64_t> maxCases;
    // The audit rules switched off (RevisionAudit::detail::Rule bits); the cases then aim at
    // them.
    unsigned rulesOff = 0;
    // When not empty, the only operations the cases are made of.
    std::set<std::string, std::less<>> only;
    bool stopAtFirst = false;
    std::optional<std::filesystem::path> output;
    // Pixels per point of every drawing.
    double scale = 1.0;
    // Runs the one case of this seed (as printed for a counterexample) and describes it.
    std::optional<std::uint64_t> replay;
    bool verbose = false;
};

struct Tally {
    std::uint64_t cases = 0;
    std::uint64_t visible = 0;
    std::uint64_t counterexamples = 0;
    std::uint64_t falseAlarms = 0;
    // A renderer crashed or ran out of time (poppler) on the whole file.
    std::uint64_t skipped = 0;
    // poppler could not open the whole file at all.
    std::uint64_t notOpened = 0;
    std::uint64_t mupdfCases = 0;
    // Counterexamples by the operations of their case.
    std::map<std::string, std::uint64_t> counterexamplesByOperation;
    // Seconds spent making bases, building cases, inspecting, in poppler and in mupdf.
    std::map<std::string, double> seconds;
    double elapsed = 0;
};

[[nodiscard]] Tally run(const Options& options, const std::vector<SignedBase>& bases);

// The tally as the summary lines the oracle prints.
[[nodiscard]] std::string summary(const Tally& tally);

} // namespace RenderOracle
