// Widget, field and form operations: signature widgets added or changed without a signature,
// appearances borrowed by other annotations, the form dictionary changed, a field filled in.
#include "GrammarOperations.hpp"
#include "GrammarSupport.hpp"
#include "ValueText.hpp"

#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"

namespace RenderOracle::ops {

namespace {

// /F values as writers and attackers set them: printed, hidden, a real number (no flag word to
// poppler), NoView with Print, NoView, hidden and printed, none.
const std::vector<std::string> flagChoices{" /F 4",  " /F 2", " /F 2.0", " /F 36",
                                           " /F 32", " /F 6", ""};

std::string rectText(const Spot& spot)
{
    return valueText(rect(spot.x0, spot.y0, spot.x1, spot.y1));
}

// The widget's appearance dictionary: the drawing under /N, /R or /D.
std::string appearanceEntry(Edit& edit, Drawing drawing, const Spot& spot)
{
    // A spot with no width or height, or with its corners swapped, still gets an appearance of at
    // least one point each way.
    const auto shown = appearance(edit, drawing, std::max(spot.x1 - spot.x0, 1.0),
                                  std::max(spot.y1 - spot.y0, 1.0));
    // /N is listed three times, so it is taken in three cases of five. /R and /D are the rollover
    // and pressed looks, and under those the widget has no normal appearance.
    const std::vector<std::string> keys{"N", "N", "N", "R", "D"};
    return " /AP << /" + pick(edit.random, keys) + " " + refText(shown) + " >>";
}

// Puts a new widget on the page and, half of the time, in the form's fields.
void placeWidget(Edit& edit, const Page& page, std::int64_t widget)
{
    // The page lists the widget in any case. Outside the form's fields it can be reached through
    // the page's annotations only, so both ways of finding a widget get exercised.
    addToPage(edit, page, widget);
    if (chance(edit.random, 0.5)) (void)addToFields(edit, widget);
}

// The widget's appearance streams (every state of /N, /R and /D).
std::vector<std::int64_t> appearanceStreams(const Revision& latest, const PDFValue::Dict& widget)
{
    // An entry that is a reference is taken as the stream itself, without a look at its target; a
    // direct dictionary is taken as a set of states, one level deep. So "/AP << /N 7 0 R /D << /On
    // 8 0 R /Off 9 0 R >> >>" gives 7, 8 and 9. A widget without /AP gives an empty list, and a
    // stream named twice is listed twice.
    std::vector<std::int64_t> streams;
    const auto ap = latest.resolved(entry(widget, "AP"));
    const auto* apDict = ap.dictValue();
    if (apDict == nullptr) return streams;
    for (const auto& [key, value] : *apDict) {
        if (const auto number = refNumber(value)) {
            streams.push_back(*number);
            continue;
        }
        if (const auto* states = value.dictValue()) {
            for (const auto& [state, stream] : *states) {
                if (const auto number = refNumber(stream)) streams.push_back(*number);
            }
        }
    }
    return streams;
}

} // namespace

// Adds a signature widget that has a drawing of its own but no signature behind it, at a random
// spot and with random flags. The page is picked before anything is written, so a refusal leaves
// the update untouched.
bool addOverlayWidget(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    const auto& spot = anySpot(edit.random);
    const auto drawing = anyDrawing(edit.random);
    const auto& flags = pick(edit.random, flagChoices);
    const auto widget = edit.update.newNumber();
    std::string value;
    // One time in five the field looks filled: /V names a signature dictionary that has neither
    // /ByteRange nor /Contents.
    if (chance(edit.random, 0.2)) {
        const auto dictionary = edit.update.newNumber();
        edit.update.object(dictionary, "<< /Type /Sig /Filter /Adobe.PPKLite >>");
        value = " /V " + refText(dictionary);
    }
    // The object number in /T keeps the names of several overlays in one case apart.
    edit.update.object(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Overlay" +
                                   std::to_string(widget) + ") /Rect " + rectText(spot) + " /P " +
                                   refText(page->number) + flags + value +
                                   appearanceEntry(edit, drawing, spot) + " >>");
    placeWidget(edit, *page, widget);
    edit.note("(" + std::string(spot.name) + ", " + name(drawing) + "," + flags +
              (value.empty() ? "" : ", /V without signature") + ")");
    return true;
}

// Adds a signature widget without /AP, so whatever shows is what the viewer makes up itself.
bool addWidgetWithoutAppearance(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    const auto& spot = anySpot(edit.random);
    // /BG is the background colour and /BC the border colour; the empty choice gives the viewer
    // neither.
    const std::vector<std::string> looks{" /MK << /BG [0 0 0] >>", " /MK << /BC [1 0 0] >>",
                                         " /MK << /BG [0] /BC [0] >>", ""};
    const auto& look = pick(edit.random, looks);
    const auto widget = edit.update.newNumber();
    edit.update.object(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bare" +
                                   std::to_string(widget) + ") /Rect " + rectText(spot) + " /P " +
                                   refText(page->number) + " /F 4 /DA (/Helv 12 Tf 0 g)" + look +
                                   " >>");
    placeWidget(edit, *page, widget);
    edit.note("(" + std::string(spot.name) + look + ")");
    return true;
}

// Changes one entry, or a few that belong together, of an existing unsigned signature widget,
// which keeps its object number. Refuses when the document has no such widget.
bool changeEmptyField(Edit& edit)
{
    const auto widgets = emptySignatureWidgets(edit.latest);
    if (widgets.empty()) return false;
    const auto number = pick(edit.random, widgets);
    // A copy, since the latest revision is read only; the changed dictionary is written back whole
    // after the switch.
    auto widget = *edit.latest.dict(number);
    const auto& spot = anySpot(edit.random);
    const auto drawing = anyDrawing(edit.random);
    // A lambda, so that the choices that need no new appearance do not leave an unused one in the
    // update.
    const auto shown = [&] { return ref(appearance(edit, drawing, 100, 40)); };
    switch (below(edit.random, 6)) {
    case 0:
        widget = with(widget, "AP", PDFValue::dict({{"N", shown()}}));
        edit.note("(" + std::to_string(number) + " /AP " + name(drawing) + ")");
        break;
    // /AS names the state a viewer draws. The random drawing sits under /On, so it is selected in
    // only half of these cases, and /Off holds another drawing.
    case 1: {
        const auto off = ref(appearance(edit, Drawing::markedOnly, 100, 40));
        widget = with(widget, "AP",
                      PDFValue::dict({{"N", PDFValue::dict({{"Off", off}, {"On", shown()}})}}));
        widget = with(widget, "AS", PDFValue::name(chance(edit.random, 0.5) ? "On" : "Off"));
        edit.note("(" + std::to_string(number) + " /AS state " + name(drawing) + ")");
        break;
    }
    // Without an appearance stream, the look is left to the viewer and the colours in /MK.
    case 2:
        widget = with(widget, "MK", parsed("<< /BG [0 0 0] /BC [1 0 0] >>"));
        widget = with(widget, "AP", PDFValue());
        edit.note("(" + std::to_string(number) + " /MK without /AP)");
        break;
    case 3: {
        // Written as text: a real-valued "/F 2.0" must stay real.
        const auto& flags = pick(edit.random, flagChoices);
        // The old /F is taken out and the text's opening "<<" cut off, so that the new flags can
        // go in front: "<< /FT /Sig >>" with " /F 2.0" becomes "<< /F 2.0 /FT /Sig >>".
        const auto rest = valueText(PDFValue::dict(with(widget, "F", PDFValue())));
        edit.update.object(number, "<<" + flags + rest.substr(2),
                           edit.latest.reader().generation(number).value_or(0));
        edit.note("(" + std::to_string(number) + flags + ")");
        // Returns at once, because the rewrite after the switch would write the same object again,
        // without these flags.
        return true;
    }
    // /AP stays as it is. A viewer fits the appearance's box to /Rect, so the same drawing is
    // moved and stretched.
    case 4:
        widget = with(widget, "Rect", rect(spot.x0, spot.y0, spot.x1, spot.y1));
        edit.note("(" + std::to_string(number) + " /Rect " + spot.name + ")");
        break;
    default:
        // Helvetica's form name at 20 points, in red. It matters only to a viewer that builds the
        // field's text itself.
        widget = with(widget, "DA",
                      PDFValue::string(TestSupport::TestPDF::bytesOf("/Helv 20 Tf 1 0 0 rg")));
        edit.note("(" + std::to_string(number) + " /DA)");
        break;
    }
    rewrite(edit, number, PDFValue::dict(std::move(widget)));
    return true;
}

// Lets a stamp annotation draw an appearance stream that belongs to a signature widget, so that
// one stream object has two users.
bool borrowAppearance(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    auto elements = annotations(edit.latest, page->dict);
    std::vector<std::int64_t> streams;
    // The widgets come from the whole document, so the lender may sit on another page than the
    // stamp.
    for (const auto number : emptySignatureWidgets(edit.latest)) {
        for (const auto stream : appearanceStreams(edit.latest, *edit.latest.dict(number)))
            streams.push_back(stream);
    }
    // Also taken half of the time when there are streams to borrow, so both sources get tried.
    if (streams.empty() || chance(edit.random, 0.5)) {
        // A hidden widget of this update lends its text.
        const auto shown = appearance(edit, Drawing::text, 150, 35);
        const auto lender = edit.update.newNumber();
        edit.update.object(lender, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Lender" +
                                       std::to_string(lender) +
                                       ") /Rect [20 140 170 175] /F 2 /P " + refText(page->number) +
                                       " /AP << /N " + refText(shown) + " >> >>");
        elements.push_back(ref(lender));
        // Replaces the list instead of adding to it, so that the pick below can only take the new
        // lender's stream.
        streams = {shown};
    }
    const auto borrowed = pick(edit.random, streams);
    const auto stamp = edit.update.newNumber();
    // The stamp has the Print flag where the new lender is hidden (/F 2), so the shared stream
    // shows through the stamp alone.
    edit.update.object(stamp, "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [20 140 170 175] /AP "
                              "<< /N " +
                                  refText(borrowed) + " >> >>");
    elements.push_back(ref(stamp));
    // The lender, if there is one, and the stamp go into the page's annotations in a single write.
    setAnnotations(edit, *page, std::move(elements));
    edit.note("(" + std::to_string(borrowed) + ")");
    return true;
}

// Changes one aspect of the form dictionary, then chooses how the document refers to the result:
// under the same number, under a new one, or inline in the catalog.
bool changeForm(Edit& edit)
{
    const auto found = acroForm(edit.latest);
    if (!found) return false;
    auto form = found->dict;
    switch (below(edit.random, 5)) {
    case 0:
        // Asks viewers to build the fields' appearances anew instead of using the stored ones.
        form = with(form, "NeedAppearances", PDFValue::boolean(true));
        edit.note("(/NeedAppearances)");
        break;
    case 1:
        // Size 0 lets the viewer choose the text size, and the colour is red. /NeedAppearances
        // goes along because /DA has no effect on appearances that are already drawn.
        form = with(form, "DA",
                    PDFValue::string(TestSupport::TestPDF::bytesOf("/Helv 0 Tf 1 0 0 rg")));
        form = with(form, "NeedAppearances", PDFValue::boolean(true));
        edit.note("(/DA, /NeedAppearances)");
        break;
    case 2: {
        // Every font name of /DR repointed to Courier.
        const auto courier = edit.update.newNumber();
        edit.update.object(courier, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        auto resources = edit.latest.resolved(entry(form, "DR"));
        PDFValue::Dict dr =
            resources.dictValue() != nullptr ? *resources.dictValue() : PDFValue::Dict{};
        auto fonts = edit.latest.resolved(entry(dr, "Font"));
        // A form without fonts gets a single name, Helv, so that there is at least one to repoint.
        PDFValue::Dict remapped =
            fonts.dictValue() != nullptr ? *fonts.dictValue() : PDFValue::Dict{{"Helv", {}}};
        // The names stay and only their targets change, so a /DA that says "/Helv" still finds a
        // font, but a different one.
        for (auto& [fontName, font] : remapped)
            font = ref(courier);
        form = with(form, "DR", PDFValue::dict(with(dr, "Font", PDFValue::dict(remapped))));
        form = with(form, "NeedAppearances", PDFValue::boolean(chance(edit.random, 0.5)));
        edit.note("(/DR fonts remapped)");
        break;
    }
    case 3:
        form = with(form, "XFA", PDFValue::string(TestSupport::TestPDF::bytesOf("<xdp/>")));
        edit.note("(/XFA)");
        break;
    default: {
        auto fields = arrayOf(edit.latest, entry(form, "Fields"));
        // Tested before anything is written, as a refused operation must leave nothing in the
        // update.
        if (fields.empty()) return false;
        // Only the form forgets the field; its widget stays among the page's annotations.
        fields.erase(fields.begin());
        form = with(form, "Fields", PDFValue::array(std::move(fields)));
        edit.note("(first field dropped)");
        break;
    }
    }
    // A form with its own number is written in place six times in ten, and otherwise splits evenly
    // between a new number and inline. A form that was already inline always takes one of the
    // latter two.
    if (found->number && chance(edit.random, 0.6)) {
        writeForm(edit, *found, std::move(form));
        return true;
    }
    // Renumbered, or moved inline: the catalog names the changed form.
    auto value = PDFValue::dict(std::move(form));
    if (chance(edit.random, 0.5)) {
        const auto renumbered = edit.update.newNumber();
        edit.update.object(renumbered, valueText(value));
        value = ref(renumbered);
        // Follows the bracket of the earlier note, as in "changeForm(/XFA) under a new number".
        edit.note(" under a new number");
    } else {
        edit.note(" inline");
    }
    // The catalog is rewritten in both cases, since its /AcroForm is what leads a reader to the
    // changed form.
    rewrite(edit, found->catalogNumber, PDFValue::dict(with(found->catalog, "AcroForm", value)));
    return true;
}

// Fills the first text field found on the picked page, and refuses when there is none.
bool fillTextField(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    for (const auto& annotation : annotations(edit.latest, page->dict)) {
        const auto number = refNumber(annotation);
        // An annotation written inline has no object number to rewrite, so it is passed over.
        const auto* widget = number ? edit.latest.dict(*number) : nullptr;
        if (widget == nullptr) continue;
        const auto* type = entry(*widget, "FT").nameValue();
        if (type == nullptr || *type != "Tx") continue;
        auto filled = with(*widget, "V", PDFValue::string(TestSupport::TestPDF::bytesOf("999999")));
        // The stored appearance would go on showing the old value; without it the viewer has to
        // draw the new /V.
        filled = with(filled, "AP", PDFValue());
        rewrite(edit, *number, PDFValue::dict(std::move(filled)));
        edit.note("(" + std::to_string(*number) + ")");
        return true;
    }
    return false;
}

// Appends a whole signing update in which the signature value is spoilt and a second widget, with
// a covering drawing, names the same signature dictionary. It works on the finished file, not
// through an Edit.
bool widgetOverWrongSignature(Case& kase, Random& random)
{
    const auto latest = Revision::read(kase.file);
    if (!latest) return false;
    const auto pages = latest->pages();
    if (pages.empty() || latest->dict(pages.front()) == nullptr) return false;
    const auto pageNumber = pages.front();
    const auto page = *latest->dict(pageNumber);
    // The gap leaves room for the numbers appendSignature takes for its own objects: with a next
    // number of 12, the widget is 62 and its appearance 63.
    const auto widget = latest->nextNumber() + 50;
    const auto shown = widget + 1;
    const auto annots = entry(page, "Annots");
    auto elements = arrayOf(*latest, annots);
    elements.push_back(ref(widget));
    TestSupport::SignatureSpec spec;
    // The value is made over the covered bytes as usual and only then is its last byte changed.
    spec.value = [](const Bytes& covered) {
        return TestSupport::withLastByteChanged(
            TestSupport::makeSignedData(TestSupport::detachedSignature(covered)));
    };
    const bool wholePage = chance(random, 0.7);
    // The signature dictionary's number is known only while the update is being written, so the
    // widget that names it in /V is written from this callback. The callback holds references to
    // locals, which is sound as it runs inside the appendSignature call below.
    spec.alongside = [&](TestSupport::TestPDF& pdf, std::int64_t signature) {
        pdf.object(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Overlay) /V " +
                               refText(signature) + " /F 4 /P " + refText(pageNumber) + " /Rect " +
                               (wholePage ? "[0 0 300 200]" : "[20 140 170 175]") + " /AP << /N " +
                               refText(shown) + " >> >>");
        // Paints the 300 by 200 box white, then draws the altered content in black. In the smaller
        // /Rect of 150 by 35 points, the same drawing is scaled by 0.5 across and 0.175 down.
        pdf.stream(shown,
                   "/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << "
                   "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                   TestSupport::TestPDF::bytesOf("1 g 0 0 300 200 re f 0 g " + alteredContent()));
        // An /Annots array that is an object of its own is rewritten alone. If it is inline or
        // absent, the page has to be rewritten to carry it.
        if (const auto array = refNumber(annots)) {
            pdf.object(*array, valueText(PDFValue::array(elements)));
        } else {
            pdf.object(pageNumber,
                       valueText(PDFValue::dict(with(page, "Annots", PDFValue::array(elements)))));
        }
    };
    // A failed signing counts as not fitting. The case's file is assigned only once the new bytes
    // are complete, so it stays unchanged.
    try {
        kase.file =
            std::make_shared<const Bytes>(TestSupport::appendSignature(*kase.file, spec).bytes);
    } catch (const std::exception&) {
        return false;
    }
    kase.operations.back() += wholePage ? "(over the page)" : "(over the amount)";
    return true;
}

} // namespace RenderOracle::ops
