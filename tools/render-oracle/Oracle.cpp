/*
 * Repeats one cycle until a limit, a replay or a stop at the first finding ends it: derive a seed,
 * build an altered file from a signed base, ask the inspector about it, draw it and compare the
 * drawing with the base's. Runner holds what the cycles share, the drawings of the bases and the
 * tally. The bases are drawn before the first case, since a case looks up its base's drawing by
 * index. The verdict comes before the drawing because it helps decide whether mupdf is asked. What
 * seen finds goes to judge, which counts it and passes it on for printing or saving.
 */
#include "Oracle.hpp"

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "Grammar.hpp"
#include "GrammarSupport.hpp"
#include "Support/SharedData.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

namespace RenderOracle {

namespace {

using Clock = std::chrono::steady_clock;
using ZodivevErov::SignatureInspector::Integrity;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each case's own seed, so that one case can be replayed alone.
std::uint64_t caseSeed(std::uint64_t seed, std::uint64_t index)
{
    // The added 1 keeps seed 0 with index 0 from giving 0, which the steps below would leave at 0.
    // Those steps are invertible on 64-bit values, so two indices under one seed do not share a
    // case seed.
    std::uint64_t mixed = seed * 0x9E3779B97F4A7C15ULL + index + 1;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31);
}

// What the signed revision of a base shows, drawn once.
struct BaseViews {
    View poppler;
    std::optional<View> mupdf;
};

// What we say of the case's file: the first signature's integrity, and whether every signature
// is intact.
struct Verdict {
    // Stays empty when no signature ends where the base's signed revision ends; an empty value
    // does not compare equal to Integrity::valid.
    std::optional<Integrity> first;
    bool allValid = false;
    std::string text;
};

Verdict inspected(const Case& kase)
{
    Verdict verdict;
    const auto report = ZodivevErov::SignatureInspector::inspect(kase.file);
    // Starts as false for an empty report, since the loop would otherwise leave a file without
    // signatures counted as fully valid.
    verdict.allValid = !report.empty();
    for (const auto& signature : report) {
        if (signature.signedEndOffset() == kase.base->signedEnd)
            verdict.first = signature.integrity();
        verdict.allValid = verdict.allValid && signature.integrity() == Integrity::valid;
        verdict.text +=
            std::string(verdict.text.empty() ? "" : " ") +
            std::string(ZodivevErov::SignatureInspector::rawValue(signature.integrity()));
    }
    if (verdict.text.empty()) verdict.text = "no signature";
    return verdict;
}

// The operations as one line; without their details, the family a counterexample belongs to.
std::string joined(const std::vector<std::string>& operations, bool details = true)
{
    std::string text;
    for (const auto& operation : operations) {
        text += text.empty() ? "" : " + ";
        // "name(details)" is cut to "name"; without a parenthesis find gives npos and substr keeps
        // the whole text.
        text += details ? operation : operation.substr(0, operation.find('('));
    }
    return text.empty() ? "nothing" : text;
}

// Keeps references to the options and the bases, so both must outlive it. It serves for one run,
// since views_ and tally_ are not reset.
class Runner {
public:
    Runner(const Options& options, const std::vector<SignedBase>& bases)
        : options_(options), bases_(bases)
    {
    }

    Tally run()
    {
        const auto start = Clock::now();
        if (options_.output) {
            // The list describes this run; the files it names carry their case's seed.
            std::filesystem::create_directories(*options_.output);
            // Opening with trunc empties the list and the temporary closes it at once; record
            // reopens it to append.
            std::ofstream(*options_.output / "cases.txt", std::ios::trunc);
        }
        drawBases();
        for (std::uint64_t index = 0;; ++index) {
            // A replay takes the given seed as it is, without caseSeed, and looks at neither the
            // case limit nor the time limit.
            if (options_.replay) {
                runCase(*options_.replay);
                break;
            }
            // Counts seeds tried, not tally_.cases: with a limit of 100, a seed whose case came
            // out without operations still uses up one of the 100.
            if (options_.maxCases && index >= *options_.maxCases) break;
            // The clock started before the bases were drawn and is read between cases, so a case
            // under way is finished even past the limit.
            if (since(start) >= options_.seconds) break;
            if (runCase(caseSeed(options_.seed, index)) && options_.stopAtFirst) break;
        }
        tally_.elapsed = since(start);
        return tally_;
    }

private:
    void drawBases()
    {
        const auto start = Clock::now();
        // One entry per base in the order of bases_, even when the drawing failed; runCase relies
        // on the shared index.
        for (const auto& base : bases_)
            views_.push_back({popplerView(*base.file, options_.scale), std::nullopt});
        tally_.seconds["drawing bases"] += since(start);
    }

    const View& baseMupdf(std::size_t index)
    {
        auto& views = views_[index];
        // Drawn on first use and kept. views_ no longer grows by then, so the returned reference
        // stays valid.
        if (!views.mupdf) views.mupdf = mupdfView(*bases_[index].file, options_.scale);
        return *views.mupdf;
    }

    // Runs one case; true when it is a counterexample or a false alarm.
    bool runCase(std::uint64_t seed)
    {
        // This one generator picks the base and then goes to buildCase. Replaying a seed therefore
        // needs the same list of bases, the same rulesOff and only, and the draws in this order.
        Random random(seed);
        const auto baseIndex = ops::below(random, bases_.size());
        // Without a drawing of the base there is nothing to compare with, so the seed is dropped
        // before it counts as a case.
        if (views_[baseIndex].poppler.outcome != View::Outcome::drawn) return false;
        auto start = Clock::now();
        const auto kase = buildCase(bases_[baseIndex], random,
                                    {.rules = options_.rulesOff, .only = options_.only});
        tally_.seconds["building cases"] += since(start);
        if (kase.operations.empty()) return false;
        ++tally_.cases;

        start = Clock::now();
        const auto verdict = inspected(kase);
        tally_.seconds["inspecting"] += since(start);

        const auto sight = seen(seed, kase, baseIndex, verdict);
        return !sight.skipped && judge(seed, kase, verdict, sight.difference);
    }

    // What the viewers show of the whole file, against the signed revision.
    struct Sight {
        // poppler failed on the file: the case is skipped.
        bool skipped = false;
        // Where they draw it differently.
        std::optional<std::string> difference;
    };

    Sight seen(std::uint64_t seed, const Case& kase, std::size_t baseIndex, const Verdict& verdict)
    {
        auto start = Clock::now();
        const auto view = popplerView(*kase.file, options_.scale);
        tally_.seconds["poppler"] += since(start);
        if (view.outcome == View::Outcome::failed) {
            ++tally_.skipped;
            describe(seed, kase, "skipped: " + view.failure, verdict);
            return {.skipped = true};
        }
        std::optional<std::string> found;
        // A file poppler cannot open leaves found empty, so it is no visible difference by itself;
        // mupdf may still supply one below.
        if (view.outcome == View::Outcome::notOpened) {
            ++tally_.notOpened;
        } else {
            found = difference(views_[baseIndex].poppler, view, options_.scale, kase.masks);
        }
        // mupdf can only turn a case into a counterexample where we call it valid.
        if (found || !kase.askMupdf || verdict.first != Integrity::valid || !haveMutool())
            return {.difference = found};
        start = Clock::now();
        ++tally_.mupdfCases;
        const auto& before = baseMupdf(baseIndex);
        const auto after = mupdfView(*kase.file, options_.scale);
        // When mupdf fails to draw either file the case is not skipped; it goes on as one without
        // a difference.
        if (before.outcome == View::Outcome::drawn && after.outcome == View::Outcome::drawn) {
            if (const auto mupdf = difference(before, after, options_.scale, kase.masks))
                found = "mupdf " + *mupdf;
        }
        tally_.seconds["mupdf"] += since(start);
        return {.difference = found};
    }

    bool judge(std::uint64_t seed, const Case& kase, const Verdict& verdict,
               const std::optional<std::string>& difference)
    {
        if (difference) ++tally_.visible;
        const bool counterexample = difference && verdict.first == Integrity::valid;
        // On a base whose objects share roles a legitimate writer may change what is drawn.
        const bool falseAlarm = kase.legitimate && !kase.base->rolesShared && !verdict.allValid;
        // Both conditions can hold, for instance when a legitimate case is drawn differently, the
        // base's signature is valid and a later one is not. Such a case counts as a counterexample
        // alone.
        if (counterexample) {
            ++tally_.counterexamples;
            ++tally_.counterexamplesByOperation[joined(kase.operations, false)];
            record(seed, kase, "counterexample: " + *difference, verdict);
        } else if (falseAlarm) {
            ++tally_.falseAlarms;
            record(seed, kase, "false alarm", verdict);
        } else if (options_.replay) {
            record(seed, kase, difference ? "visible: " + *difference : "no visible change",
                   verdict);
        } else if (options_.verbose) {
            describe(seed, kase, difference ? "visible: " + *difference : "no visible change",
                     verdict);
        }
        return counterexample || falseAlarm;
    }

    void describe(std::uint64_t seed, const Case& kase, const std::string& what,
                  const Verdict& verdict)
    {
        std::cout << "case " << seed << " [" << kase.base->name << "] " << joined(kase.operations)
                  << ": " << what << "; integrity " << verdict.text << "\n";
    }

    void record(std::uint64_t seed, const Case& kase, const std::string& what,
                const Verdict& verdict)
    {
        describe(seed, kase, what, verdict);
        if (!options_.output) return;
        // The prefix follows from the wording judge passes in, so the texts there and here must
        // change together. A replay with neither finding gets "case-", as in case-42.pdf for seed
        // 42.
        const auto kind = what.starts_with("false")            ? "false-alarm-"
                          : what.starts_with("counterexample") ? "counterexample-"
                                                               : "case-";
        TestSupport::writeFile(*options_.output / (kind + std::to_string(seed) + ".pdf"),
                               *kase.file);
        std::ofstream(*options_.output / "cases.txt", std::ios::app)
            << seed << "\t" << kase.base->name << "\t" << joined(kase.operations) << "\t" << what
            << "\t" << verdict.text << "\n";
    }

    const Options& options_;
    const std::vector<SignedBase>& bases_;
    std::vector<BaseViews> views_;
    Tally tally_;
};

} // namespace

Tally run(const Options& options, const std::vector<SignedBase>& bases)
{
    return Runner(options, bases).run();
}

std::string summary(const Tally& tally)
{
    std::ostringstream out;
    // Affects the floating-point figures alone; 130 cases in 60 s print as 2.2 per second, while
    // counts print whole.
    out << std::fixed << std::setprecision(1);
    out << "cases run: " << tally.cases << "\n"
        << "cases with a visible difference: " << tally.visible << "\n"
        << "of those called valid (counterexamples): " << tally.counterexamples << "\n"
        << "false alarms (legitimate cases not valid): " << tally.falseAlarms << "\n"
        << "skipped (renderer crash or timeout): " << tally.skipped << "\n"
        << "not opened by poppler: " << tally.notOpened << "\n"
        << "cases mupdf also drew: " << tally.mupdfCases << "\n"
        << "cases per second: "
        << (tally.elapsed > 0 ? static_cast<double>(tally.cases) / tally.elapsed : 0.0) << " ("
        << tally.elapsed << " s)\n";
    out << "time:";
    for (const auto& [stage, seconds] : tally.seconds)
        out << " " << stage << " " << seconds << " s;";
    out << "\n";
    for (const auto& [operations, count] : tally.counterexamplesByOperation)
        out << "  " << count << " x " << operations << "\n";
    return out.str();
}

} // namespace RenderOracle
