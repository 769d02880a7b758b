// ze-render-oracle: looks for updates of signed PDFs that viewers draw differently from what was
// signed while we call the signature valid, and for legitimate updates we do not call valid.
//
//     ze-render-oracle [--seed N] [--seconds S] [--cases N] [--off RULE,...] [--only OP,...]
//                      [--stop-at-first] [--expect-counterexample] [--out FOLDER]
//                      [--scale PIXELS_PER_POINT] [--replay CASE_SEED] [--verbose]
//
// Without --expect-counterexample it exits 1 when it found a counterexample or a false alarm.
// With it (the recall check of a rule switched off by --off) it exits 1 unless it found a
// counterexample. Rules: distinctRows, noRebuild, strictTail, protectedSet, emptyFields,
// formByValue, annotationOrder. --only names the grammar's operations (Grammar.cpp) the cases
// may use, to see what one family of updates finds.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "Bases.hpp"
#include "Grammar.hpp"
#include "Oracle.hpp"
#include "Support/PopplerSigner.hpp"
#include "Support/References.hpp"
#include "Support/TestPKI.hpp"
#include "Witness.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"
#include "ZodivevErov/SigningClock.hpp"

namespace {

using namespace RenderOracle;
using ZodivevErov::RevisionAudit::detail::Rule;

constexpr int usageError = 2;

const std::map<std::string, Rule, std::less<>> ruleNames{
    {"distinctRows", Rule::distinctRows},       {"noRebuild", Rule::noRebuild},
    {"strictTail", Rule::strictTail},           {"protectedSet", Rule::protectedSet},
    {"emptyFields", Rule::emptyFields},         {"formByValue", Rule::formByValue},
    {"annotationOrder", Rule::annotationOrder},
};

template <typename T> bool parseNumber(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseRules(std::string_view text, unsigned& mask)
{
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto name = text.substr(0, comma);
        const auto found = ruleNames.find(name);
        if (found == ruleNames.end()) return false;
        mask |= static_cast<unsigned>(found->second);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

bool parseOperations(std::string_view text, std::set<std::string, std::less<>>& names)
{
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto name = text.substr(0, comma);
        const auto& table = grammar();
        if (std::none_of(table.begin(), table.end(),
                         [&](const Operation& operation) { return operation.name == name; }))
            return false;
        names.emplace(name);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

struct Command {
    Options options;
    bool expectCounterexample = false;
};

std::optional<Command> parse(int argc, char** argv)
{
    Command command;
    auto& options = command.options;
    for (int at = 1; at < argc; ++at) {
        const std::string_view flag = argv[at];
        const bool hasValue = at + 1 < argc;
        const std::string_view value = hasValue ? argv[at + 1] : "";
        bool ok = true;
        bool tookValue = true;
        if (flag == "--seed") {
            ok = parseNumber(value, options.seed);
        } else if (flag == "--seconds") {
            ok = parseNumber(value, options.seconds) && options.seconds >= 0;
        } else if (flag == "--cases") {
            std::uint64_t cases = 0;
            ok = parseNumber(value, cases);
            options.maxCases = cases;
        } else if (flag == "--off") {
            ok = parseRules(value, options.rulesOff);
        } else if (flag == "--only") {
            ok = parseOperations(value, options.only);
        } else if (flag == "--out") {
            options.output = std::string(value);
        } else if (flag == "--scale") {
            ok = parseNumber(value, options.scale) && options.scale > 0 && options.scale <= 8;
        } else if (flag == "--replay") {
            std::uint64_t seed = 0;
            ok = parseNumber(value, seed);
            options.replay = seed;
        } else {
            tookValue = false;
            if (flag == "--stop-at-first") {
                options.stopAtFirst = true;
            } else if (flag == "--expect-counterexample") {
                command.expectCounterexample = true;
            } else if (flag == "--verbose") {
                options.verbose = true;
            } else {
                ok = false;
            }
        }
        if (!ok || (tookValue && !hasValue)) {
            std::cerr << "ze-render-oracle: cannot use " << flag << (tookValue ? " " : "") << value
                      << "\n";
            return std::nullopt;
        }
        if (tookValue) ++at;
    }
    return command;
}

} // namespace

int main(int argc, char** argv)
{
    const auto command = parse(argc, argv);
    if (!command) return usageError;
    // Where references are required (scripts/test), a run without its witnesses or with bases
    // left out is no check.
    const bool witnesses = haveMutool() && TestSupport::PopplerSigner::available() != nullptr;
    if (!witnesses)
        std::cerr << "ze-render-oracle: mutool, pdfsig, certutil or pk12util not installed\n";
    ZodivevErov::RevisionAudit::detail::switchOffForTesting(command->options.rulesOff);
    // Our sealer dates its signatures by this clock: every run writes the same signatures.
    const ZodivevErov::SigningClock::Override clock(TestSupport::utc(2024, 3, 1, 12));

    const auto made = makeBases();
    for (const auto& lines : {made.missingReferences, made.leftOut}) {
        for (const auto& line : lines)
            std::cerr << "ze-render-oracle: base left out: " << line << "\n";
    }
    for (const auto& name : made.notValid)
        std::cout << "false alarm: base " << name << " does not read valid once signed\n";
    if (made.bases.empty() ||
        (TestSupport::referencesRequired() && (!witnesses || !made.missingReferences.empty()))) {
        std::cerr << "ze-render-oracle: not every reference is there "
                     "(ZE_REQUIRE_REFERENCES=1: references may not be skipped)\n";
        return usageError;
    }
    std::cout << made.bases.size() << " signed bases\n";
    const auto tally = run(command->options, made.bases);
    std::cout << summary(tally);
    if (command->expectCounterexample)
        return tally.counterexamples > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    const bool clean =
        tally.counterexamples == 0 && tally.falseAlarms == 0 && made.notValid.empty();
    return clean ? EXIT_SUCCESS : EXIT_FAILURE;
}
