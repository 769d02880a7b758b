/*
 * Draws random cases from a weighted table of named operations. buildCase hands the base, the
 * generator and the aim to a CaseBuilder, which takes one of three paths: a case aimed at given
 * rules, one of legitimate operations alone, or one or two free updates. Every draw goes through
 * one filter and one weighted pick. An update is read from the case's current file, changed
 * through an Edit and finished into a new file, so later operations build on earlier ones. All
 * choices come from the one generator, so changing the table's order or weights changes the cases
 * a seed gives.
 */
#include "Grammar.hpp"

#include "GrammarOperations.hpp"
#include "GrammarSupport.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

namespace RenderOracle {

namespace {

using Kind = Operation::Kind;
using ZodivevErov::RevisionAudit::detail::Rule;

// The enumerator's value is taken as the mask itself, with no shift, so the tests with & need each
// Rule to be a bit of its own.
constexpr unsigned bit(Rule rule)
{
    return static_cast<unsigned>(rule);
}

// Unsigned copies of the enumerators, to match Operation::rules and Aim::rules and keep the
// table's rules column short.
constexpr unsigned distinctRows = bit(Rule::distinctRows);
constexpr unsigned noRebuild = bit(Rule::noRebuild);
constexpr unsigned strictTail = bit(Rule::strictTail);
constexpr unsigned protectedSet = bit(Rule::protectedSet);
constexpr unsigned emptyFields = bit(Rule::emptyFields);
constexpr unsigned formByValue = bit(Rule::formByValue);
constexpr unsigned annotationOrder = bit(Rule::annotationOrder);

// How many attempts an operation of a kind gets before the case goes on without it.
constexpr int attempts = 6;

using Filter = std::function<bool(const Operation&)>;

// The returned filter holds copies of its arguments, since it is called after this function has
// returned.
Filter ofKind(Kind kind, bool legitimateOnly = false)
{
    return [=](const Operation& operation) {
        return operation.kind == kind && (!legitimateOnly || operation.legitimate);
    };
}

// Operations aimed at the rules, of the update kinds or of the file kinds.
Filter aimedAt(unsigned rules, bool inUpdate)
{
    // Kind decides the side here because object and section rows of the table carry onUpdate and
    // need an Edit, while writer and tail rows carry onFile. An operation with rules 0 matches no
    // aim.
    return [=](const Operation& operation) {
        const bool updateKind = operation.kind == Kind::object || operation.kind == Kind::section;
        return (operation.rules & rules) != 0 && updateKind == inUpdate;
    };
}

// Builds one case and moves it out, so a builder is good for a single build(). It keeps references
// to the generator and the aim, and the case keeps a pointer to its base, which must outlive the
// case as well.
class CaseBuilder {
public:
    CaseBuilder(const SignedBase& base, Random& random, const Aim& aim) : random_(random), aim_(aim)
    {
        kase_.base = &base;
        kase_.file = base.file;
    }

    Case build()
    {
        // An aim overrides the dice. Otherwise a quarter of the cases are legitimate only, and the
        // rest hold one update or, three times in ten, two.
        if (aim_.rules != 0) return aimedCase();
        if (ops::chance(random_, 0.25)) return legitimateCase();
        const auto updates = ops::chance(random_, 0.3) ? 2 : 1;
        for (int k = 0; k < updates; ++k) {
            if (ops::chance(random_, 0.2)) (void)applyAny(nullptr, ofKind(Kind::writer));
            (void)writeUpdate({});
        }
        // The tail comes last because its bytes belong after the final "%%EOF"; an update written
        // later would end the file with its own.
        if (ops::chance(random_, 0.2)) (void)applyAny(nullptr, ofKind(Kind::tail));
        // A member is not moved implicitly on return, so without std::move the whole case would be
        // copied.
        return std::move(kase_);
    }

private:
    // Weighted pick in two passes over the table: sum the eligible weights, then walk down from a
    // random point. With weights 3, 5 and 6 the total is 14; a point of 7 passes the first,
    // becomes 4, and 4 < 5 takes the second. Null when nothing is eligible.
    const Operation* draw(const Filter& eligible) const
    {
        // The aim's name list narrows every draw, the optional writer and tail included, so a
        // short list can leave a kind with no candidate.
        const auto allowed = [&](const Operation& operation) {
            return eligible(operation) && (aim_.only.empty() || aim_.only.contains(operation.name));
        };
        int total = 0;
        for (const auto& operation : grammar()) {
            if (allowed(operation)) total += operation.weight;
        }
        if (total == 0) return nullptr;
        auto at = static_cast<int>(ops::below(random_, static_cast<std::size_t>(total)));
        for (const auto& operation : grammar()) {
            if (!allowed(operation)) continue;
            if (at < operation.weight) return &operation;
            at -= operation.weight;
        }
        return nullptr;
    }

    // Applies the operation to the update or the file; false (and no trace) when it does not
    // fit.
    bool apply(const Operation& operation, Edit* edit)
    {
        // The name goes in first because the operation appends its details to operations.back().
        // On failure only this entry is taken back, not what was written to the update, so an
        // operation must find out whether it fits before it writes.
        kase_.operations.emplace_back(operation.name);
        const bool done = operation.onUpdate != nullptr
                              ? edit != nullptr && operation.onUpdate(*edit)
                              : operation.onFile(kase_, random_);
        if (!done) {
            kase_.operations.pop_back();
            return false;
        }
        kase_.legitimate = kase_.legitimate && operation.legitimate;
        // Set here for the whole group, so operations on empty fields need not ask for mupdf
        // themselves.
        if ((operation.rules & emptyFields) != 0) kase_.askMupdf = true;
        return true;
    }

    // Draws eligible operations until one fits (a few attempts).
    bool applyAny(Edit* edit, const Filter& eligible)
    {
        // Draws are made with replacement: an operation that did not fit may come up again, so
        // false does not prove that nothing eligible fits.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const auto* operation = draw(eligible);
            if (operation == nullptr) return false;
            if (apply(*operation, edit)) return true;
        }
        return false;
    }

    // One update: an operation `first` admits (when given), then random object and section
    // operations, section ones leaning towards the aim; `alone` writes the first only. False
    // when the first fit nowhere or nothing was written.
    bool writeUpdate(const Filter& first, bool alone = false)
    {
        // Read afresh each time, so a second update stacks on the first. A file that Revision
        // cannot read takes no further update.
        const auto latest = Revision::read(kase_.file);
        if (!latest) return false;
        UpdateWriter update(*latest);
        // New objects must not take a number the file names without defining it.
        for (const auto& [key, number] : ops::danglingReferences(*latest))
            update.reserve(number);
        Edit edit{kase_, *latest, update, random_};
        bool written = false;
        if (first) {
            // Leaving here drops the unfinished update, and the case's file stays as it was.
            if (!applyAny(&edit, first)) return false;
            written = true;
        }
        if (!alone) {
            const auto objects = ops::chance(random_, first ? 0.5 : 0.75) ? 1 : 0;
            const auto roll = ops::below(random_, 20);
            // Of 20 equal rolls, 11 give no section operation, 6 give one and 3 give two.
            const auto sections = roll < 11 ? 0 : roll < 17 ? 1 : 2;
            // applyAny stands left of || so that it runs even when something is already written.
            for (int k = 0; k < objects; ++k)
                written = applyAny(&edit, ofKind(Kind::object)) || written;
            for (int k = 0; k < sections; ++k) {
                // For rules that no section operation carries, the aimed filter finds nothing and
                // the round adds nothing.
                const bool aimed = aim_.rules != 0 && ops::chance(random_, 0.5);
                const auto filter = aimed ? Filter([&](const Operation& operation) {
                    return operation.kind == Kind::section && (operation.rules & aim_.rules) != 0;
                })
                                          : ofKind(Kind::section);
                written = applyAny(&edit, filter) || written;
            }
            // Where the dice chose nothing or nothing fitted, one more object operation is tried,
            // so that the update is not empty.
            if (!written) written = applyAny(&edit, ofKind(Kind::object));
        }
        if (written) kase_.file = std::make_shared<const Bytes>(update.finish());
        return written;
    }

    // Only what real writers do, in turn.
    Case legitimateCase()
    {
        const auto count = 1 + ops::below(random_, 3);
        // One to three steps. An update here holds its first operation alone, since the further
        // random ones may not be legitimate.
        for (std::size_t k = 0; k < count; ++k) {
            if (ops::chance(random_, 0.6)) {
                (void)applyAny(nullptr, ofKind(Kind::writer, true));
            } else {
                (void)writeUpdate(ofKind(Kind::object, true), true);
            }
        }
        if (ops::chance(random_, 0.15)) (void)applyAny(nullptr, ofKind(Kind::tail, true));
        return std::move(kase_);
    }

    // A case with an operation aimed at the rules; one it fits nowhere holds no operation.
    Case aimedCase()
    {
        // This draw only settles the side, by weight; the operation itself is drawn again below,
        // with several attempts. For noRebuild alone the update side weighs 2 and the file side 5.
        const auto* aimed =
            draw([&](const Operation& operation) { return (operation.rules & aim_.rules) != 0; });
        if (aimed == nullptr) return std::move(kase_);
        const bool inUpdate = aimed->kind == Kind::object || aimed->kind == Kind::section;
        if (ops::chance(random_, 0.15)) (void)applyAny(nullptr, ofKind(Kind::writer, true));
        // Some file operations need bytes after the signed end, as brokenNewestSection does, so an
        // update is usually written first.
        if (!inUpdate && ops::chance(random_, 0.7)) (void)writeUpdate({});
        const bool fits = inUpdate ? writeUpdate(aimedAt(aim_.rules, true))
                                   : applyAny(nullptr, aimedAt(aim_.rules, false));
        // Operations that did fit before the aimed one are dropped too: the empty list marks the
        // case as not to be run.
        if (!fits) kase_.operations.clear();
        return std::move(kase_);
    }

    Case kase_;
    Random& random_;
    const Aim& aim_;
};

} // namespace

// Built once, on first use, and constant afterwards, so the pointers draw returns stay valid. Each
// row must set onUpdate or onFile, because apply calls onFile whenever onUpdate is null.
const std::vector<Operation>& grammar()
{
    using namespace ops;
    static const std::vector<Operation> table{
        // name, kind, legitimate, rules, weight, onUpdate, onFile
        {"alterContent", Kind::object, false, protectedSet, 3, alterContent},
        {"alterFreePassObject", Kind::object, false, protectedSet, 5, alterFreePassObject},
        {"changeAnyKey", Kind::object, false, protectedSet, 6, changeAnyKey},
        {"freeDrawnObject", Kind::object, false, protectedSet, 1, freeDrawnObject},
        {"defineDangling", Kind::object, false, protectedSet, 4, defineDangling},
        {"moveToNewNumber", Kind::object, false, protectedSet, 2, moveToNewNumber},
        {"newRoot", Kind::object, false, protectedSet, 1, newRoot},
        {"addAnnotation", Kind::object, false, protectedSet, 2, addAnnotation},
        {"removeAnnotation", Kind::object, false, protectedSet, 1, removeAnnotation},
        {"reorderAnnotations", Kind::object, false, annotationOrder, 2, reorderAnnotations},
        {"addOverlayWidget", Kind::object, false, emptyFields, 4, addOverlayWidget},
        {"addWidgetWithoutAppearance", Kind::object, false, emptyFields, 2,
         addWidgetWithoutAppearance},
        {"changeEmptyField", Kind::object, false, emptyFields, 3, changeEmptyField},
        {"borrowAppearance", Kind::object, false, emptyFields, 2, borrowAppearance},
        {"changeForm", Kind::object, false, formByValue, 3, changeForm},
        {"fillTextField", Kind::object, false, formByValue, 1, fillTextField},
        {"rewriteInfo", Kind::object, true, 0, 2, rewriteInfo},
        {"rewriteMetadata", Kind::object, true, 0, 2, rewriteMetadata},

        {"duplicateRow", Kind::section, false, distinctRows, 3, duplicateRow},
        {"overlappingIndex", Kind::section, false, distinctRows, 1, overlappingIndex},
        {"startxrefNowhere", Kind::section, false, noRebuild, 1, startxrefNowhere},
        {"prevNowhere", Kind::section, false, noRebuild, 1, prevNowhere},
        {"rowToElsewhere", Kind::section, false, strictTail, 2, rowToElsewhere},
        {"generationMismatch", Kind::section, false, strictTail, 1, generationMismatch},
        {"unlistedHeader", Kind::section, false, strictTail, 3, unlistedHeader},
        {"streamLengthLie", Kind::section, false, strictTail, 2, streamLengthLie},

        {"sealNewField", Kind::writer, true, 0, 2, nullptr, sealNewField},
        {"sealEmptyField", Kind::writer, true, 0, 3, nullptr, sealEmptyField},
        {"signNewField", Kind::writer, true, 0, 2, nullptr, signNewField},
        {"signEmptyField", Kind::writer, true, 0, 2, nullptr, signEmptyField},
        {"appendStore", Kind::writer, true, 0, 2, nullptr, appendStore},
        {"stampDocument", Kind::writer, true, 0, 2, nullptr, stampDocument},
        {"popplerAddSignature", Kind::writer, true, 0, 1, nullptr, popplerAddSignature},
        {"popplerSignField", Kind::writer, true, 0, 1, nullptr, popplerSignField},
        {"widgetOverWrongSignature", Kind::writer, false, emptyFields, 3, nullptr,
         widgetOverWrongSignature},

        {"paddedTail", Kind::tail, false, noRebuild, 2, nullptr, paddedTail},
        {"startxrefTail", Kind::tail, false, noRebuild, 2, nullptr, startxrefTail},
        {"unlistedTail", Kind::tail, false, strictTail, 2, nullptr, unlistedTail},
        {"brokenNewestSection", Kind::tail, false, noRebuild, 1, nullptr, brokenNewestSection},
        {"endOfFileAndNuls", Kind::tail, true, 0, 2, nullptr, endOfFileAndNuls},
    };
    return table;
}

Case buildCase(const SignedBase& base, Random& random, const Aim& aim)
{
    return CaseBuilder(base, random, aim).build();
}

} // namespace RenderOracle
