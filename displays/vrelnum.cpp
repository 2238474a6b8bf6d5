/*
 * Builds the numeric page: a message panel, three value panels, and a sparge button with its
 * label. ConfigPanels picks one of four layouts: the message alone, or two or three value columns.
 * UpdateMsgPanel switches to the message layout. UpdatePanels switches to the layout in
 * panelCount, writes the joined labels and values into the left and middle panels, and shrinks
 * their shared font until every row fits. The sparge button asks the record's Peltier dryer to
 * open its sparge valve.
 */
#include "displays/vrelnum.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

#include "core/vreltypes.h"
#include "gas/peltierdryer.h"

namespace {

const char* const kPageFont = "nimbus sans l";
const char* const kFixedFont = "sony-fixed";
constexpr int kSmallestFontSize = 8;

// Rows are joined with an empty line between them, so three rows take five text lines, and fits
// counts the blank lines too.
std::string joinRows(const std::vector<std::string>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += "\n\n";
        text += rows[i];
    }
    return text;
}

clx::TPanel* makePanel(QWidget* parent, int left, int top, int width, int height) {
    auto* panel = new clx::TPanel(parent);
    panel->SetBounds(left, top, width, height);
    panel->SetBevel(clx::Bevel::None);
    panel->SetColor(clx::clMidlight());
    panel->SetFontColor(clx::clText());
    panel->SetFont(clx::font(kPageFont, 10, true));
    panel->setTextFormat(Qt::PlainText);  // texts from files are shown as written
    return panel;
}

}  // namespace

TNumForm::TNumForm(QWidget* owner, VRELDAQType* pS_) : clx::TForm(owner), pS(pS_) {
    SetCaption("Numeric");
    setFont(clx::font(kPageFont, 10));

    MsgPanel = makePanel(this, 48, 56, 761, 385);
    MsgPanel->setWordWrap(true);
    LeftPanel = makePanel(this, 50, 80, 225, 350);
    LeftPanel->SetAlignment(clx::Align::Right);
    MiddlePanel = makePanel(this, 300, 80, 225, 350);
    MiddlePanel->SetAlignment(clx::Align::Left);
    RightPanel = makePanel(this, 550, 80, 225, 350);
    RightPanel->SetColor(clx::clNone());

    SpargeButton = new QPushButton("Sparge Now", this);
    SpargeButton->setGeometry(48, 472, 85, 25);
    SpargeButton->setFont(clx::font(kPageFont, 9));
    connect(SpargeButton, &QPushButton::clicked, this, [this] { SpargeButtonClick(); });
    SpargeLabel = new clx::TLabel(this);
    SpargeLabel->SetPosition(140, 477);
    SpargeLabel->SetFont(clx::font(kPageFont, 10));
    SpargeLabel->SetFontColor(clx::clText());
    setFocusProxy(SpargeButton);  // the active control

    SetFramedBounds(-7, -22, 820, 525);
    SetColor(clx::clMidlight());
    SpargeButton->hide();
    SpargeLabel->hide();
    // With panelCount 0, UpdatePanels picks layout 0, so the value panels it writes stay hidden
    // and fitValueFont_ returns at once.
    panelCount = 0;
    ConfigPanels(0);
    MsgPanel->SetCaption("Initializing System");
}

void TNumForm::showValuePanel_(clx::TPanel* panel, int left, int top, int width, int height, const QFont& font) {
    panel->SetBounds(left, top, width, height);
    panel->SetBevel(clx::Bevel::None);
    panel->SetFont(font);
    panel->show();
}

void TNumForm::ConfigPanels(int layout) {
    // Layout 0 shows only the message, and 1 has a label column and a wider value column. Layout 2
    // has two equal fixed-font columns, and 3 shows all three columns. Any other number changes
    // nothing, leaving the last layout on screen.
    switch (layout) {
        case 0:
            LeftPanel->hide();
            MiddlePanel->hide();
            RightPanel->hide();
            MsgPanel->SetFont(clx::font(kPageFont, 20, true));
            MsgPanel->show();
            break;
        case 1: {
            const QFont f = clx::font(kPageFont, 20, true);
            // Each layout sets its full font size again, replacing any smaller size fitValueFont_
            // chose on the last update.
            showValuePanel_(LeftPanel, 50, 60, 225, 400, f);
            showValuePanel_(MiddlePanel, 300, 60, 500, 400, f);
            RightPanel->hide();
            MsgPanel->hide();
            break;
        }
        case 2: {
            const QFont f = clx::font(kFixedFont, 16, true);
            showValuePanel_(LeftPanel, 50, 60, 350, 400, f);
            showValuePanel_(MiddlePanel, 410, 60, 350, 400, f);
            RightPanel->hide();
            MsgPanel->hide();
            break;
        }
        case 3: {
            const QFont f = clx::font(kFixedFont, 16, true);
            showValuePanel_(LeftPanel, 50, 60, 225, 400, f);
            showValuePanel_(MiddlePanel, 300, 60, 225, 400, f);
            showValuePanel_(RightPanel, 550, 60, 225, 400, f);
            MsgPanel->hide();
            break;
        }
        default:
            break;
    }
}

void TNumForm::UpdateMsgPanel(const std::string& text) {
    ConfigPanels(0);
    MsgPanel->SetCaption(text);
}

void TNumForm::UpdatePanels(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    // The layout is reapplied on every update so that the shrinking in fitValueFont_ starts from
    // the full size for the new text.
    ConfigPanels(panelCount);
    LeftPanel->SetCaption(joinRows(labels));
    MiddlePanel->SetCaption(joinRows(values));
    fitValueFont_();
}

namespace {

// Whether every line of the panel's caption fits inside it in that font.
bool fits(const clx::TPanel* panel, const QFont& font) {
    const QFontMetrics metrics(font);
    const QStringList lines = panel->text().split('\n');
    int widest = 0;
    // Width is the widest line's advance, and height is the line count times the line spacing. Two
    // rows joined with a blank line therefore count as three lines.
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest <= panel->width() && static_cast<int>(lines.size()) * metrics.lineSpacing() <= panel->height();
}

}  // namespace

void TNumForm::fitValueFont_() {
    // A long value or label in the narrow columns of the fixed-font layouts
    // would be cut off at the panel's edge: the layout's font size is the
    // largest used, and both columns shrink together so their rows stay level.
    // A row too long even in the smallest size shows the overflow mark in
    // place of a number with digits cut off.
    if (LeftPanel->isHidden() || MiddlePanel->isHidden()) return;
    // The search starts from the font just set by ConfigPanels and steps down one point at a time
    // to kSmallestFontSize. From 16 points that is at most 8 steps down to 8.
    const QFont layoutFont = LeftPanel->font();
    auto largestFitting = [this, &layoutFont] {
        QFont font = layoutFont;
        while (font.pointSize() > kSmallestFontSize && !(fits(LeftPanel, font) && fits(MiddlePanel, font))) {
            font.setPointSize(font.pointSize() - 1);
        }
        return font;
    };
    QFont font = largestFitting();
    // If the text is still too large at the smallest size, the overflowing lines of both panels
    // are replaced, and the search reruns on the shortened text, so it may settle above 8 points.
    if (!(fits(LeftPanel, font) && fits(MiddlePanel, font))) {
        for (clx::TPanel* panel : {LeftPanel, MiddlePanel})
            panel->setText(clx::markOverflowingLines(panel->text(), font, panel->width()));
        font = largestFitting();  // the other rows as large as they fit
    }
    LeftPanel->SetFont(font);
    MiddlePanel->SetFont(font);
}

// The right column keeps its visibility.
void TNumForm::HidePanels() {
    MsgPanel->hide();
    LeftPanel->hide();
    MiddlePanel->hide();
}

void TNumForm::setSpargeLabel(const std::string& text) {
    // The button and label appear together when a text is first set, and nothing in this code
    // hides them again.
    SpargeButton->show();
    SpargeLabel->show();
    SpargeLabel->SetCaption(text);
}

void TNumForm::SpargeButtonClick() {
    // The button is shown only with a dryer; a record without one does nothing.
    if (pS != nullptr && pS->peltierDryer != nullptr) pS->peltierDryer->openSpargeValve();
}
