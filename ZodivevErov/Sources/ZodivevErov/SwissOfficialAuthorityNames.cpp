/*
 * Does the text matching for the classifier: finds a canton in a free-form name, reads a notary's
 * canton from the JSON in a signature's reason, and recognises the federal administration. Names
 * are tried against constant tables after case folding and normalisation, while two-letter codes
 * go through the shared code look-up with Switzerland's own code filtered out. A result is absent
 * when nothing matches, so callers can try the next text. Nothing is kept between calls.
 */
#include "ZodivevErov/SwissOfficialAuthorityDetail.hpp"

#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/UnicodeText.hpp"

#include <algorithm>
#include <array>

// Every text compared here is in NFC on both sides (the tables are written in NFC, the names
// pass through UnicodeText), so byte equality and substring search follow canonical
// equivalence.
namespace ZodivevErov::detail {
namespace {

using UnicodeText::WordCharacters;

// The order matters because the first hit wins. A longer name must precede a shorter one it
// contains: "appenzell ausserrhoden" stands before "appenzell", which would otherwise turn it into
// ai, and "basel-landschaft" before "basel", which would give bs. Names must be lower case and in
// NFC, since the text they are sought in is. A name of four code points or fewer must also be a
// single word, because it is compared with single words and could not match with a blank or hyphen
// in it.
constexpr std::array<CantonName, 164> cantonNameTable{{
    {"basel-landschaft", SwissCoatOfArms::bl},
    {"baselland", SwissCoatOfArms::bl},
    {"bâle-campagne", SwissCoatOfArms::bl},
    {"bale-campagne", SwissCoatOfArms::bl},
    {"basilea campagna", SwissCoatOfArms::bl},
    {"basel-stadt", SwissCoatOfArms::bs},
    {"bâle-ville", SwissCoatOfArms::bs},
    {"bale-ville", SwissCoatOfArms::bs},
    {"basilea città", SwissCoatOfArms::bs},
    {"basilea citta", SwissCoatOfArms::bs},
    {"appenzell innerrhoden", SwissCoatOfArms::ai},
    {"appenzell rhodes-intérieures", SwissCoatOfArms::ai},
    {"appenzell rhodes-interieures", SwissCoatOfArms::ai},
    {"appenzell ausserrhoden", SwissCoatOfArms::ar},
    {"appenzell rhodes-extérieures", SwissCoatOfArms::ar},
    {"appenzell rhodes-exterieures", SwissCoatOfArms::ar},
    {"st. gallen", SwissCoatOfArms::sg},
    {"st gallen", SwissCoatOfArms::sg},
    {"sankt gallen", SwissCoatOfArms::sg},
    {"saint-gall", SwissCoatOfArms::sg},
    {"san gallo", SwissCoatOfArms::sg},
    {"graubünden", SwissCoatOfArms::gr},
    {"graubuenden", SwissCoatOfArms::gr},
    {"grisons", SwissCoatOfArms::gr},
    {"grigioni", SwissCoatOfArms::gr},
    {"grischun", SwissCoatOfArms::gr},
    {"schaffhausen", SwissCoatOfArms::sh},
    {"schaffhouse", SwissCoatOfArms::sh},
    {"sciaffusa", SwissCoatOfArms::sh},
    {"neuenburg", SwissCoatOfArms::ne},
    {"neuchâtel", SwissCoatOfArms::ne},
    {"neuchatel", SwissCoatOfArms::ne},
    {"nidwalden", SwissCoatOfArms::nw},
    {"nidwald", SwissCoatOfArms::nw},
    {"nidvaldo", SwissCoatOfArms::nw},
    {"obwalden", SwissCoatOfArms::ow},
    {"obwald", SwissCoatOfArms::ow},
    {"obvaldo", SwissCoatOfArms::ow},
    {"solothurn", SwissCoatOfArms::so},
    {"soleure", SwissCoatOfArms::so},
    {"soletta", SwissCoatOfArms::so},
    {"fribourg", SwissCoatOfArms::fr},
    {"freiburg", SwissCoatOfArms::fr},
    {"friburgo", SwissCoatOfArms::fr},
    {"thurgau", SwissCoatOfArms::tg},
    {"thurgovie", SwissCoatOfArms::tg},
    {"turgovia", SwissCoatOfArms::tg},
    {"aargau", SwissCoatOfArms::ag},
    {"argovie", SwissCoatOfArms::ag},
    {"argovia", SwissCoatOfArms::ag},
    {"zürich", SwissCoatOfArms::zh},
    {"zuerich", SwissCoatOfArms::zh},
    {"zurich", SwissCoatOfArms::zh},
    {"zurigo", SwissCoatOfArms::zh},
    {"genève", SwissCoatOfArms::ge},
    {"geneve", SwissCoatOfArms::ge},
    {"geneva", SwissCoatOfArms::ge},
    {"genf", SwissCoatOfArms::ge},
    {"ginevra", SwissCoatOfArms::ge},
    {"luzern", SwissCoatOfArms::lu},
    {"lucerne", SwissCoatOfArms::lu},
    {"lucerna", SwissCoatOfArms::lu},
    {"schwyz", SwissCoatOfArms::sz},
    {"schwytz", SwissCoatOfArms::sz},
    {"svitto", SwissCoatOfArms::sz},
    {"glarus", SwissCoatOfArms::gl},
    {"glaris", SwissCoatOfArms::gl},
    {"glarona", SwissCoatOfArms::gl},
    {"ticino", SwissCoatOfArms::ti},
    {"tessin", SwissCoatOfArms::ti},
    {"wallis", SwissCoatOfArms::vs},
    {"valais", SwissCoatOfArms::vs},
    {"vallese", SwissCoatOfArms::vs},
    {"waadt", SwissCoatOfArms::vd},
    {"vaud", SwissCoatOfArms::vd},
    {"berne", SwissCoatOfArms::be},
    {"berna", SwissCoatOfArms::be},
    {"bern", SwissCoatOfArms::be},
    {"basel", SwissCoatOfArms::bs},
    {"bâle", SwissCoatOfArms::bs},
    {"jura", SwissCoatOfArms::ju},
    {"zoug", SwissCoatOfArms::zg},
    {"zugo", SwissCoatOfArms::zg},
    {"zug", SwissCoatOfArms::zg},
    {"uri", SwissCoatOfArms::ur},
    {"winterthur", SwissCoatOfArms::zh},
    {"uster", SwissCoatOfArms::zh},
    {"dübendorf", SwissCoatOfArms::zh},
    {"dietikon", SwissCoatOfArms::zh},
    {"wetzikon", SwissCoatOfArms::zh},
    {"biel", SwissCoatOfArms::be},
    {"bienne", SwissCoatOfArms::be},
    {"thun", SwissCoatOfArms::be},
    {"köniz", SwissCoatOfArms::be},
    {"burgdorf", SwissCoatOfArms::be},
    {"interlaken", SwissCoatOfArms::be},
    {"lausanne", SwissCoatOfArms::vd},
    {"yverdon", SwissCoatOfArms::vd},
    {"montreux", SwissCoatOfArms::vd},
    {"nyon", SwissCoatOfArms::vd},
    {"vevey", SwissCoatOfArms::vd},
    {"morges", SwissCoatOfArms::vd},
    {"lugano", SwissCoatOfArms::ti},
    {"bellinzona", SwissCoatOfArms::ti},
    {"locarno", SwissCoatOfArms::ti},
    {"mendrisio", SwissCoatOfArms::ti},
    {"chiasso", SwissCoatOfArms::ti},
    {"aarau", SwissCoatOfArms::ag},
    {"baden", SwissCoatOfArms::ag},
    {"wettingen", SwissCoatOfArms::ag},
    {"wohlen", SwissCoatOfArms::ag},
    {"brugg", SwissCoatOfArms::ag},
    {"zofingen", SwissCoatOfArms::ag},
    {"liestal", SwissCoatOfArms::bl},
    {"allschwil", SwissCoatOfArms::bl},
    {"reinach", SwissCoatOfArms::bl},
    {"muttenz", SwissCoatOfArms::bl},
    {"pratteln", SwissCoatOfArms::bl},
    {"binningen", SwissCoatOfArms::bl},
    {"sion", SwissCoatOfArms::vs},
    {"sitten", SwissCoatOfArms::vs},
    {"brig", SwissCoatOfArms::vs},
    {"martigny", SwissCoatOfArms::vs},
    {"monthey", SwissCoatOfArms::vs},
    {"sierre", SwissCoatOfArms::vs},
    {"visp", SwissCoatOfArms::vs},
    {"chur", SwissCoatOfArms::gr},
    {"coire", SwissCoatOfArms::gr},
    {"davos", SwissCoatOfArms::gr},
    {"st. moritz", SwissCoatOfArms::gr},
    {"frauenfeld", SwissCoatOfArms::tg},
    {"kreuzlingen", SwissCoatOfArms::tg},
    {"arbon", SwissCoatOfArms::tg},
    {"weinfelden", SwissCoatOfArms::tg},
    {"olten", SwissCoatOfArms::so},
    {"grenchen", SwissCoatOfArms::so},
    {"baar", SwissCoatOfArms::zg},
    {"cham", SwissCoatOfArms::zg},
    {"steinhausen", SwissCoatOfArms::zg},
    {"risch", SwissCoatOfArms::zg},
    {"emmen", SwissCoatOfArms::lu},
    {"kriens", SwissCoatOfArms::lu},
    {"horw", SwissCoatOfArms::lu},
    {"sursee", SwissCoatOfArms::lu},
    {"rapperswil", SwissCoatOfArms::sg},
    {"wil", SwissCoatOfArms::sg},
    {"gossau", SwissCoatOfArms::sg},
    {"buchs", SwissCoatOfArms::sg},
    {"la chaux-de-fonds", SwissCoatOfArms::ne},
    {"delémont", SwissCoatOfArms::ju},
    {"delemont", SwissCoatOfArms::ju},
    {"porrentruy", SwissCoatOfArms::ju},
    {"altdorf", SwissCoatOfArms::ur},
    {"stans", SwissCoatOfArms::nw},
    {"sarnen", SwissCoatOfArms::ow},
    {"herisau", SwissCoatOfArms::ar},
    {"appenzell", SwissCoatOfArms::ai},
    {"einsiedeln", SwissCoatOfArms::sz},
    {"freienbach", SwissCoatOfArms::sz},
    {"küssnacht", SwissCoatOfArms::sz},
    {"carouge", SwissCoatOfArms::ge},
    {"meyrin", SwissCoatOfArms::ge},
    {"vernier", SwissCoatOfArms::ge},
    {"lancy", SwissCoatOfArms::ge},
}};

// Sought as substrings of lower-cased text, so "eidgenössische" also covers "eidgenössisches". A
// blank at the end of a phrase demands that the word ends there: "staatssekretariat " is found in
// "staatssekretariat für migration" but not in "staatssekretariate".
constexpr std::array<std::string_view, 19> federalPhrases{{
    "schweizerische eidgenossenschaft",
    "swiss confederation",
    "confédération suisse",
    "confederation suisse",
    "confederazione svizzera",
    "bundesamt für ",
    "bundesamt fuer ",
    "bundeskanzlei",
    "staatssekretariat ",
    "eidgenössische",
    "eidgenoessische",
    "office fédéral ",
    "office federal ",
    "ufficio federale ",
    "bundesgericht",
    "bundesverwaltungsgericht",
    "bundesstrafgericht",
    "schweizer armee",
    "swiss government pki",
}};

// Swiss enterprise identification numbers of the federal administration, matched as written.
constexpr std::array<std::string_view, 5> federalOrganisationIdentifiers{{
    "CHE-378.338.277",
    "CHE-221.032.573",
    "CHE-105.932.226",
    "CHE-113.846.892",
    "CHE-114.950.258",
}};

// The /Reason of a notary's signature is small; this bounds what a hostile one costs.
constexpr std::size_t maxReasonJSONBytes = 4 * 1024 * 1024;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// A canton's code, never Switzerland's.
std::optional<SwissCoatOfArms> cantonOfCode(std::string_view code)
{
    const auto coat = swissCoatOfArmsFromRawValue(code);
    // An unknown code leaves coat empty, which is not equal to ch, so it passes through as absent.
    if (coat == SwissCoatOfArms::ch) return std::nullopt;
    return coat;
}

// Compares whole words byte for byte, so both sides must already have the same case and normal
// form.
bool isWord(const std::vector<std::string>& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

std::span<const CantonName> cantonNames() noexcept
{
    return cantonNameTable;
}

// Makes three passes, from the surest sign to the weakest: the whole text as a code, a name from
// the table, then a code among the words. For example, " zh " ends in the first pass, "Stadt
// Winterthur" in the second with zh, and "Kanton SZ" in the third with sz.
std::optional<SwissCoatOfArms> matchCantonString(std::string_view text)
{
    const std::string trimmedText = UnicodeText::trimmed(text);
    if (trimmedText.empty()) return std::nullopt;
    const std::string upper = UnicodeText::upperCased(trimmedText);
    // Codes are stored in upper case, hence the upper-cased copy. A text that is just "CH" gives
    // nothing here and finds nothing in the later passes either.
    if (auto canton = cantonOfCode(upper)) return canton;

    const std::string lower = UnicodeText::lowerCased(trimmedText);
    const auto words = UnicodeText::words(lower, WordCharacters::lettersMarksAndDigits);
    // The table's order decides, not the position in the text: "Winterthur, Bern" gives be,
    // because "bern" is listed before "winterthur". Length is counted in code points and not
    // bytes: "bâle" has 4 code points but 5 bytes in UTF-8, so it is still treated as a short name
    // and must be a whole word.
    for (const auto& [name, canton] : cantonNameTable) {
        // Short names ("uri", "wil", "bâle") would match inside unrelated words.
        const bool found =
            UnicodeText::codePointCount(name) > 4 ? contains(lower, name) : isWord(words, name);
        if (found) return canton;
    }

    // Runs after the names because two letters are weak evidence: "Notar AG Luzern" has already
    // returned lu and never gets as far as reading "AG" as a canton. Digits separate words here,
    // unlike in the pass above, so "ZH8001" still yields "ZH".
    for (const auto& word : UnicodeText::words(upper, WordCharacters::lettersAndMarks)) {
        if (auto canton = cantonOfCode(word)) return canton;
    }
    return std::nullopt;
}

bool containsWord(std::string_view text, std::string_view word)
{
    // Case is not folded, so callers pass both sides in the same case. "shab" is found in
    // "shab-redaktion" but not in "shabby", and a word argument with a blank in it would match
    // nothing.
    return isWord(UnicodeText::words(text, WordCharacters::lettersMarksAndDigits),
                  UnicodeText::nfc(word));
}

std::optional<SwissCoatOfArms> extractUPRegCanton(const std::optional<std::string>& reason)
{
    // This cheap test spares ordinary free-text reasons the parser. It looks at the very first
    // character, so a reason with a blank before the brace is also turned away.
    if (!reason || !reason->starts_with('{')) return std::nullopt;
    const auto root = parseCappedJSON(*reason, maxReasonJSONBytes);
    // The checks run from the outside in: each value's type is known before it is searched, and an
    // end iterator is ruled out before it is dereferenced.
    if (!root || !root->is_object()) return std::nullopt;
    const auto entries = root->find("f");
    if (entries == root->end() || !entries->is_array()) return std::nullopt;
    // A single element that is not an object rejects the whole list: {"f":[{"fk":"ZH"},1]} gives
    // no canton, although its first entry is usable. An empty array passes this test, and the loop
    // below then finds nothing.
    if (!std::all_of(entries->begin(), entries->end(),
                     [](const nlohmann::json& entry) { return entry.is_object(); })) {
        return std::nullopt;
    }
    for (const auto& entry : *entries) {
        const auto code = entry.find("fk");
        // An entry without a textual "fk" is skipped and does not end the search. The type check
        // must also come before get_ref, which throws when the value is not a string.
        if (code == entry.end() || !code->is_string()) continue;
        // Traced for {"f":[{"fk":"CH"},{"fk":5},{"fk":"be"}]}: "CH" is no canton, 5 is not a
        // string, and "be" becomes "BE" and returns be.
        if (auto canton =
                cantonOfCode(UnicodeText::upperCased(code->get_ref<const std::string&>()))) {
            return canton;
        }
    }
    return std::nullopt;
}

bool isFederalAdministrationSubject(std::string_view org, std::string_view cn,
                                    const std::vector<std::string>& ous, std::string_view orgID)
{
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for `" " + text`.
    std::string joined = UnicodeText::nfc(org);
    // The blank keeps neighbouring names apart and also lets a phrase that ends in a blank match
    // at the end of a name when another one follows.
    joined += ' ';
    joined += UnicodeText::nfc(cn);
    for (const auto& unit : ous) {
        joined += ' ';
        // Only the units are lower-cased here; org and cn are merely normalised, so capitals left
        // in them by a caller would hide a phrase.
        joined += UnicodeText::lowerCased(unit);
    }
    for (const auto phrase : federalPhrases) {
        if (contains(joined, phrase)) return true;
    }
    // The identifier keeps its case because the list is written with a capital "CHE-". It may have
    // other text around the number, since containing a listed one is enough.
    const std::string identifier = UnicodeText::nfc(orgID);
    return std::any_of(federalOrganisationIdentifiers.begin(), federalOrganisationIdentifiers.end(),
                       [&](std::string_view federal) { return contains(identifier, federal); });
}

} // namespace ZodivevErov::detail
