#include "ZodivevErov/RevisionAudit.hpp"

#include <algorithm>
#include <cmath>

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

namespace ZodivevErov::RevisionAudit {

using namespace detail;

namespace {

// Charges the latest revision's shared values to one audit's budget while it runs, and gives
// them back to the audit that asked for this one (through `holds`) when it ends.
class LatestCharge {
public:
    LatestCharge(ObjectValues& values, Budget& budget)
        : values_(values), previous_(values.chargeTo(budget))
    {
    }
    ~LatestCharge() { values_.chargeTo(*previous_); }
    LatestCharge(const LatestCharge&) = delete;
    LatestCharge& operator=(const LatestCharge&) = delete;

private:
    ObjectValues& values_;
    Budget* previous_;
};

// The verdict once the tail is known to be more than white space that viewers pass over.
Verdict judged(Shared& shared, std::int64_t signedEnd, bool blankTail, const SignatureHolds& holds)
{
    const PDFReader* latest = shared.latest();
    if (!latest) return Verdict::undetermined;
    const auto signedReader = PDFReader::parse(shared.file(), static_cast<std::size_t>(signedEnd));
    auto budget = Budget::forFile(shared.bytes().size());
    auto& latestValues = shared.latestValues(budget);
    const LatestCharge charge(latestValues, budget);
    const auto* listing = shared.listing();
    if (!listing) return Verdict::undetermined;
    if (ruleOn(Rule::distinctRows) && ambiguousRowsAfter(*listing, signedEnd)) {
        return Verdict::disallowed;
    }
    if (!blankTail && ruleOn(Rule::strictTail) &&
        !headersListed(shared.scanFrom(signedEnd, budget), signedEnd, *shared.listedPlaces())) {
        return Verdict::disallowed;
    }
    const bool rebuild = ruleOn(Rule::noRebuild) &&
                         viewersRebuild(shared.bytes(), signedEnd, *listing, signedReader, *latest);
    // A reader that had to recover may have fallen back on the signed revision's own table;
    // what it then reads equal says nothing of what the update holds.
    if (!rebuild && !latest->recovered && signedReader.locations == latest->locations &&
        signedReader.trailerDict == latest->trailerDict) {
        return Verdict::allowed;
    }
    ObjectValues signedValues(signedReader, budget, &shared.objects());
    const Roles roles(signedValues, rootOf(signedReader));
    // Where viewers rebuild the map, what they draw is what the object headers say. A viewer also
    // rebuilds it when an object the pages use is not where the map says: one the signed
    // revision names but does not define, or one that does not read.
    const auto& protection = *roles.protection;
    const bool missing = !protection.dangling.empty() || !protection.complete;
    if ((rebuild || (missing && ruleOn(Rule::noRebuild))) &&
        !rebuiltMapAgrees(shared.rebuilt(budget), protection, *latest)) {
        return Verdict::disallowed;
    }
    if (!audit(roles, signedValues, latestValues, holds, &shared.latestReach(budget))) {
        return Verdict::disallowed;
    }
    return rebuild ? Verdict::undetermined : Verdict::allowed;
}

// An integral, non-negative number.
std::optional<std::int64_t> lengthValue(const PDFValue& value)
{
    const auto number = value.numberValue();
    if (!number || !(*number >= 0 && *number < 9.0e15) || std::floor(*number) != *number) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

} // namespace

namespace detail {

Shared::Shared(std::shared_ptr<const Bytes> file, LatestRevision latest)
    : file_(file ? std::move(file) : std::make_shared<const Bytes>()),
      latestRevision_(std::move(latest))
{
}

const PDFReader* Shared::latest()
{
    if (!latestAsked_) {
        latestAsked_ = true;
        latest_ = latestRevision_ ? latestRevision_() : nullptr;
    }
    return latest_;
}

ObjectValues& Shared::latestValues(Budget& budget)
{
    if (!latestValues_)
        latestValues_ = std::make_unique<ObjectValues>(*latest(), budget, &objects_);
    return *latestValues_;
}

const PDFReaderListing::Listing* Shared::listing()
{
    if (!listing_) listing_ = PDFReaderListing::listing(bytes());
    return *listing_ ? &**listing_ : nullptr;
}

const ListedPlaces* Shared::listedPlaces()
{
    if (!listedPlaces_ && listing() && latest()) {
        listedPlaces_ = std::make_unique<ListedPlaces>(*listing(), *latest());
    }
    return listedPlaces_.get();
}

const TailScan& Shared::scanFrom(std::int64_t signedEnd, Budget& budget)
{
    // A scan from an earlier end serves when it passed this one at a line start between tokens,
    // went on past it, and no header it found began before it and ended after it.
    const auto serves = [&](const TailScan& scan) {
        if (scan.from == signedEnd) return true;
        const auto& starts = scan.neutralLineStarts;
        if (scan.from > signedEnd || !std::binary_search(starts.begin(), starts.end(), signedEnd) ||
            (scan.brokenStreamAt && *scan.brokenStreamAt < signedEnd)) {
            return false;
        }
        const auto next = std::lower_bound(
            scan.headers.begin(), scan.headers.end(), signedEnd,
            [](const TailScan::Header& header, std::int64_t at) { return header.at < at; });
        return next == scan.headers.begin() || std::prev(next)->objAt < signedEnd;
    };
    for (const auto& scan : scans_) {
        if (serves(*scan)) return *scan;
    }
    const LengthOf lengthOf = [&](std::int64_t n) {
        return lengthValue(latestValues(budget).value(n));
    };
    scans_.push_back(
        std::make_unique<TailScan>(scanHeaders(bytes(), signedEnd, true, lengthOf, budget)));
    return *scans_.back();
}

const RebuiltMap& Shared::rebuilt(Budget& budget)
{
    if (!rebuilt_) {
        const LengthOf lengthOf = [&](std::int64_t n) {
            return unlessUnreadable([&] { return lengthValue(latestValues(budget).value(n)); })
                .value_or(std::nullopt);
        };
        auto map = std::make_unique<RebuiltMap>();
        // The last header of a number wins.
        for (const auto& header : scanHeaders(bytes(), 0, false, lengthOf, budget).headers)
            map->lexed.insert_or_assign(header.number, header.at);
        map->lines = lineHeaders(bytes(), 0, budget);
        rebuilt_ = std::move(map);
    }
    return *rebuilt_;
}

const Protection& Shared::latestReach(Budget& budget)
{
    if (!latestReach_) {
        auto& values = latestValues(budget);
        latestReach_ = std::make_unique<Protection>(protectedObjects(rootOf(*latest()), values));
    }
    return *latestReach_;
}

} // namespace detail

Session::Session(std::shared_ptr<const Bytes> file, LatestRevision latest)
    : shared_(std::make_unique<Shared>(std::move(file), std::move(latest)))
{
}

Session::~Session() = default;

Verdict Session::verdict(std::int64_t signedEnd, const SignatureHolds& holds)
{
    const auto bytes = shared_->bytes();
    if (signedEnd < 0) return Verdict::undetermined;
    if (static_cast<std::uint64_t>(signedEnd) >= bytes.size()) return Verdict::allowed;
    const auto tail = bytes.subspan(static_cast<std::size_t>(signedEnd));
    const bool blankTail = std::all_of(tail.begin(), tail.end(), PDFByteUtilities::isWhitespace);
    // White space changes nothing a viewer reads, unless it pushes the last startxref out of
    // where viewers look for it.
    if (blankTail && (!ruleOn(Rule::noRebuild) || startxrefNearEnd(bytes) ||
                      !startxrefNearEnd(bytes.first(static_cast<std::size_t>(signedEnd))))) {
        return Verdict::allowed;
    }
    try {
        return judged(*shared_, signedEnd, blankTail, holds);
    } catch (const AuditError&) {
    } catch (const BudgetExhausted&) {
    } catch (const SigningError&) {
    }
    return Verdict::undetermined;
}

Verdict verdict(const std::shared_ptr<const Bytes>& file, std::int64_t signedEnd,
                const LatestRevision& latest, const SignatureHolds& holds)
{
    if (!file) return Verdict::undetermined;
    Session session(file, latest);
    return session.verdict(signedEnd, holds);
}

} // namespace ZodivevErov::RevisionAudit
