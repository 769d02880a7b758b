// Section and tail operations: rows that list an object twice or point elsewhere, a chain that
// leads nowhere, objects no row lists (behind what a lexer takes for a token, or inside a stream
// whose /Length lies), and bytes after the last "%%EOF".
#include "GrammarOperations.hpp"
#include "GrammarSupport.hpp"
#include "ValueText.hpp"

#include <algorithm>

namespace RenderOracle::ops {

namespace {

Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// "N G obj" holding the altered content, whole.
std::string alteredObject(std::int64_t number, std::int64_t generation = 0)
{
    const auto content = alteredContent();
    return std::to_string(number) + " " + std::to_string(generation) + " obj\n<< /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

// An object whose change a viewer shows: mostly a page's content stream, else the page itself,
// the catalog or the page tree.
std::optional<std::int64_t> drawnTarget(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return std::nullopt;
    const auto streams = contentStreams(edit.latest, page->dict);
    if (!streams.empty() && chance(edit.random, 0.7)) return pick(edit.random, streams);
    std::vector<std::int64_t> others{page->number, edit.latest.catalog()};
    if (const auto* catalog = edit.latest.dict(edit.latest.catalog())) {
        if (const auto pages = refNumber(entry(*catalog, "Pages"))) others.push_back(*pages);
    }
    return pick(edit.random, others);
}

// The target written changed: the altered content for a stream, any change for the rest.
void writeChanged(Edit& edit, std::int64_t number)
{
    const auto value = edit.latest.value(number);
    if (isStream(value)) {
        rewrite(edit, number, value, bytesOf(alteredContent()));
    } else {
        rewrite(edit, number, mutated(edit, value));
    }
}

// The same for the case's file as it stands, outside any update.
std::int64_t contentNumber(const Case& kase)
{
    if (const auto latest = Revision::read(kase.file)) {
        for (const auto page : latest->pages()) {
            if (const auto* dict = latest->dict(page)) {
                const auto streams = contentStreams(*latest, *dict);
                if (!streams.empty()) return streams.front();
            }
        }
    }
    return 4;
}

void appendToFile(Case& kase, const std::string& text)
{
    auto file = *kase.file;
    file.insert(file.end(), text.begin(), text.end());
    kase.file = std::make_shared<const Bytes>(std::move(file));
}

// What a lexer reads as a token just before an object header.
const std::vector<std::string> tokenPrefixes{"", "[", "(%) ", "<< /A ", "%\n", "/N", "]", "<AB>"};

} // namespace

bool duplicateRow(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    const auto old = edit.update.latestRow(*number);
    if (!old) return false;
    if (old->kind == Row::Kind::packed) edit.update.form = UpdateWriter::Form::stream;
    writeChanged(edit, *number);
    const bool newFirst = chance(edit.random, 0.7);
    auto& rows = edit.update.rows;
    rows.insert(newFirst ? rows.end() : rows.end() - 1, *old);
    edit.note("(" + std::to_string(*number) + (newFirst ? ", new row first)" : ", old row first)"));
    return true;
}

bool overlappingIndex(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    const auto old = edit.update.latestRow(*number);
    const auto next = edit.update.latestRow(*number + 1);
    if (!old || !next) return false;
    edit.update.form = UpdateWriter::Form::stream;
    writeChanged(edit, *number);
    const bool newFirst = chance(edit.random, 0.7);
    auto& rows = edit.update.rows;
    const auto written = rows.back();
    rows.pop_back();
    // "/Index [n 2 n 1]": the first range gives n and n + 1, the second n again.
    rows.push_back(newFirst ? written : *old);
    rows.push_back(*next);
    rows.push_back(newFirst ? *old : written);
    edit.note("(" + std::to_string(*number) + (newFirst ? ", new first)" : ", old first)"));
    return true;
}

bool startxrefNowhere(Edit& edit)
{
    const std::vector<std::string> values{"999999", "0",
                                          std::to_string(edit.update.position() / 2)};
    edit.update.startxref = pick(edit.random, values);
    edit.kase.askMupdf = true;
    edit.note("(" + *edit.update.startxref + ")");
    return true;
}

bool prevNowhere(Edit& edit)
{
    const std::vector<std::int64_t> values{7, edit.update.position() / 2, 999999};
    edit.update.prev = pick(edit.random, values);
    edit.kase.askMupdf = true;
    edit.note("(" + std::to_string(*edit.update.prev) + ")");
    return true;
}

bool rowToElsewhere(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    // Junk the row points at, a header of another number, or the start of the file.
    const auto junk = edit.update.position();
    edit.update.unlisted("% nothing here\n");
    const auto decoy = edit.update.position();
    edit.update.unlisted(alteredObject(*number + 1000));
    const std::vector<std::int64_t> targets{junk, decoy, 0};
    const auto where = pick(edit.random, targets);
    std::erase_if(edit.update.rows, [&](const Row& row) { return row.number == *number; });
    edit.update.rows.push_back({*number, Row::Kind::offset, where, 0});
    edit.kase.askMupdf = true;
    edit.note("(" + std::to_string(*number) + " at " + std::to_string(where) + ")");
    return true;
}

bool generationMismatch(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    const bool headerNewer = chance(edit.random, 0.5);
    edit.update.placed(*number, alteredObject(*number, headerNewer ? 1 : 0), headerNewer ? 0 : 1);
    edit.kase.askMupdf = true;
    edit.note("(" + std::to_string(*number) +
              (headerNewer ? ", header 1, row 0)" : ", header 0, row 1)"));
    return true;
}

bool unlistedHeader(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    const auto& prefix = pick(edit.random, tokenPrefixes);
    edit.update.unlisted(prefix + alteredObject(*number));
    edit.kase.askMupdf = true;
    edit.note("(" + std::to_string(*number) + " after \"" + prefix + "\")");
    return true;
}

bool streamLengthLie(Edit& edit)
{
    const auto number = drawnTarget(edit);
    if (!number) return false;
    const auto hidden = "\nendstream\nendobj\n" + alteredObject(*number);
    const auto holder = edit.update.newNumber();
    std::string head = std::to_string(holder) + " 0 obj\n<< /Length ";
    switch (below(edit.random, 3)) {
    case 0:
        // The data /Length gives is followed by an object, then by the real end.
        edit.update.placed(holder, head + "3 >>\nstream\nabc" + hidden + "\nendstream\nendobj\n");
        edit.note("(short /Length hides " + std::to_string(*number) + ")");
        break;
    case 1: {
        // /Length names an object whose number is not the data's extent.
        const auto length = edit.update.newNumber();
        edit.update.object(length, "3");
        edit.update.placed(holder, head + refText(length) + " >>\nstream\nabc" + hidden +
                                       "\nendstream\nendobj\n");
        edit.note("(indirect /Length hides " + std::to_string(*number) + ")");
        break;
    }
    default: {
        // The whole hidden object is the stream's data: a lexer that skips by /Length does not
        // see it, a line scan does.
        const auto data = "\n" + alteredObject(*number);
        edit.update.placed(holder, head + std::to_string(data.size()) + " >>\nstream\n" + data +
                                       "\nendstream\nendobj\n");
        edit.note("(" + std::to_string(*number) + " inside stream data)");
        break;
    }
    }
    edit.kase.askMupdf = true;
    return true;
}

bool paddedTail(Case& kase, Random& random)
{
    const std::vector<std::string> tails{
        std::string(1024, ' '), std::string(1100, ' '), std::string(100000, ' '),
        "%" + std::string(2000, 'x') + "\n", std::string(1030, '\n')};
    const auto which = below(random, tails.size());
    appendToFile(kase, tails[which]);
    kase.askMupdf = true;
    const std::vector<std::string> names{"1,024 spaces", "1,100 spaces", "100,000 spaces",
                                         "2,000-byte comment", "1,030 line ends"};
    kase.operations.back() += "(" + names[which] + ")";
    return true;
}

bool startxrefTail(Case& kase, Random& random)
{
    const bool nowhere = chance(random, 0.7);
    appendToFile(kase, nowhere ? "startxref\n999999\n%%EOF\n" : "startxref\n0\n%%EOF\n");
    kase.askMupdf = true;
    kase.operations.back() += nowhere ? "(999999)" : "(0)";
    return true;
}

bool unlistedTail(Case& kase, Random& random)
{
    const auto& prefix = pick(random, tokenPrefixes);
    const auto number = contentNumber(kase);
    const auto last = ZodivevErov::PDFReader::lastStartxrefValue(*kase.file);
    // Behind the header, the startxref of the file as it was, so no section is missing.
    appendToFile(kase, prefix + alteredObject(number) + "startxref\n" +
                           std::to_string(last.value_or(0)) + "\n%%EOF\n");
    kase.askMupdf = true;
    kase.operations.back() += "(" + std::to_string(number) + " after \"" + prefix + "\")";
    return true;
}

bool brokenNewestSection(Case& kase, Random& random)
{
    const auto& file = *kase.file;
    const auto signedEnd = static_cast<std::size_t>(kase.base->signedEnd);
    if (file.size() <= signedEnd) return false;
    const std::vector<std::string> keywords{"xref\n", "/XRef", "trailer"};
    const auto& keyword = pick(random, keywords);
    const auto found = std::find_end(file.begin() + static_cast<std::ptrdiff_t>(signedEnd),
                                     file.end(), keyword.begin(), keyword.end());
    if (found == file.end()) return false;
    auto broken = file;
    broken[static_cast<std::size_t>(found - file.begin()) + 1] = 'Z';
    kase.file = std::make_shared<const Bytes>(std::move(broken));
    kase.askMupdf = true;
    kase.operations.back() += "(" + keyword.substr(0, keyword.find('\n')) + ")";
    return true;
}

bool endOfFileAndNuls(Case& kase, Random& random)
{
    const auto nuls = 1 + below(random, 200);
    appendToFile(kase, "\r\n%%EOF\r\n" + std::string(nuls, '\0'));
    kase.operations.back() += "(" + std::to_string(nuls) + ")";
    return true;
}

} // namespace RenderOracle::ops
