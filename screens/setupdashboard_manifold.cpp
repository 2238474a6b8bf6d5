// The setup screen's manifold panel: sixteen unknown-gas and sixteen
// reference rows (valve, dwell seconds, description), the loop count, the
// start-with-reference switch and the enable switch, saved through the
// manifold.
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QSpinBox>

#include "core/vreltypes.h"
#include "gas/gasmanifold.h"
#include "screens/setupdashboard.h"
#include "screens/setupdashboard_widgets.h"

namespace {

// Valve 0 marks an unused row in saveGasManifoldArrays_; 16 is the highest valve the spins accept.
constexpr int kValveMin = 0, kValveMax = 16;
// Seconds may be -1; only 0 marks a row unused, so a row with -1 seconds still counts as in use.
constexpr int kSecondsMin = -1, kSecondsMax = 99999;

// Draws a one-pixel-wide black rule. With no frame shape, the colour comes from the palette's
// Window role, which autoFillBackground paints.
QFrame* verticalLine(QWidget* parent, int x, int top, int height) {
    auto* line = new QFrame(parent);
    line->setGeometry(x, top, 1, height);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, clx::clBlack());
    line->setPalette(p);
    return line;
}

}  // namespace

void TSetupDashboardForm::buildGasManifoldPanel_() {
    GasManifoldPanel = makePanel_("", 800, 500);
    // One column's title and the left edges of its three fields; the reference column repeats the
    // unknown column 313 pixels to the right.
    struct Column {
        const char* title;
        int titleLeft, valveLeft, secondsLeft, descLeft;
    };
    const Column columns[2] = {{"Unknown Gas", 108, 20, 81, 148}, {"Reference Gas", 421, 333, 394, 461}};
    for (int c = 0; c < 2; ++c) {
        const Column& col = columns[c];
        auto* t = setupui::label(GasManifoldPanel, col.title, col.titleLeft, 5);
        QFont f = t->font();
        f.setBold(true);
        t->SetFont(f);
        setupui::label(GasManifoldPanel, "Valve", col.valveLeft, 22);
        setupui::label(GasManifoldPanel, "Seconds", col.secondsLeft + 3, 22);
        setupui::label(GasManifoldPanel, "Description", col.descLeft, 22);
        for (int row = 0; row < kManifoldRows; ++row) {
            // Rows are 28 pixels apart, starting at 42. Each widget is stored at its row index in
            // its column's fixed arrays.
            const int top = 42 + 28 * row;
            QSpinBox* valve = setupui::spin(GasManifoldPanel, col.valveLeft, top, 50, 21, kValveMin, kValveMax);
            QSpinBox* seconds = setupui::spin(GasManifoldPanel, col.secondsLeft, top, 56, 21, kSecondsMin, kSecondsMax);
            // No arrows are shown: the range runs to 99999, so seconds are typed.
            seconds->setButtonSymbols(QAbstractSpinBox::NoButtons);
            QLineEdit* desc = setupui::edit(GasManifoldPanel, col.descLeft, top, 153, 21);
            (c == 0 ? GM_UVSE : GM_RVSE)[row] = valve;
            (c == 0 ? GM_UMSE : GM_RMSE)[row] = seconds;
            (c == 0 ? GM_UDE : GM_RDE)[row] = desc;
        }
    }
    // The two rules divide the unknown column, the reference column and the side controls at x 315
    // and 631.
    verticalLine(GasManifoldPanel, 315, 30, 450);
    verticalLine(GasManifoldPanel, 631, 30, 450);

    auto* title = new clx::TLabel(GasManifoldPanel, "Gas Manifold Control");
    title->SetBounds(640, 8, 155, 40);
    title->SetAlignment(clx::Align::Center);
    title->setWordWrap(true);
    QFont f = title->font();
    f.setBold(true);
    title->SetFont(f);

    // The checkbox has no text; the wrapped label beside it carries the caption.
    KezEnabledCB = setupui::check(GasManifoldPanel, "", 664, 136);
    auto* enableLabel = new clx::TLabel(GasManifoldPanel, "Enable Gas Manifold");
    enableLabel->SetBounds(684, 130, 110, 34);
    enableLabel->setWordWrap(true);
    // Toggling it enables or disables every row, the loop count and the start switch together.
    QObject::connect(KezEnabledCB, &QCheckBox::clicked, this, [this] { KezEnabledCBClick(KezEnabledCB); });

    NumUnkLoopsSE = setupui::spin(GasManifoldPanel, 643, 253, 50, 24, 0, 10000);
    NumUnkLoopsSE->setButtonSymbols(QAbstractSpinBox::NoButtons);
    auto* loopsLabel = new clx::TLabel(GasManifoldPanel, "Number of unknown cycles per reference cycle.");
    loopsLabel->SetBounds(698, 236, 98, 60);
    loopsLabel->setWordWrap(true);

    StartWithRefCB = setupui::check(GasManifoldPanel, "", 666, 335);
    auto* startLabel = new clx::TLabel(GasManifoldPanel, "Start with reference gas cycle.");
    startLabel->SetBounds(686, 322, 108, 44);
    startLabel->setWordWrap(true);

    // Reports ports beyond the rows when the manifold is loaded.
    GasManifoldMessage = setupui::message(GasManifoldPanel, 640, 370, 155);
    GasManifoldMessage->setFixedHeight(50);

    OKButtonGasManifold = makePanelButton_(GasManifoldPanel, 663, 425, "OK", 23, true);
    CancelButtonGasManifold = makePanelButton_(GasManifoldPanel, 727, 425, "Cancel", 40, false);
}

void TSetupDashboardForm::preInitGasManifoldArrays_() {
    // The fixed arrays are copied into the vectors used by load, save and enable. Their size also
    // shows that this has run: initGasManifoldArrays_ and saveGasManifoldArrays_ return at once
    // while the vectors are not kManifoldRows long.
    unkValveSpinEdits.assign(GM_UVSE.begin(), GM_UVSE.end());
    unkSecondsSpinEdits.assign(GM_UMSE.begin(), GM_UMSE.end());
    unkDescEdits.assign(GM_UDE.begin(), GM_UDE.end());
    refValveSpinEdits.assign(GM_RVSE.begin(), GM_RVSE.end());
    refSecondsSpinEdits.assign(GM_RMSE.begin(), GM_RMSE.end());
    refDescEdits.assign(GM_RDE.begin(), GM_RDE.end());
    // Every row goes back to valve 0 and 0 seconds, which save treats as unused, with "-" as its
    // description.
    for (int row = 0; row < kManifoldRows; ++row) {
        for (QSpinBox* valve : {unkValveSpinEdits[row], refValveSpinEdits[row]}) {
            valve->setRange(kValveMin, kValveMax);
            valve->setValue(0);
        }
        for (QSpinBox* seconds : {unkSecondsSpinEdits[row], refSecondsSpinEdits[row]}) {
            seconds->setRange(kSecondsMin, kSecondsMax);
            seconds->setValue(0);
        }
        unkDescEdits[row]->setText("-");
        refDescEdits[row]->setText("-");
    }
    // The extras are emptied so that a second load does not append the same further ports twice.
    unkValveExtra_.clear();
    unkDwellExtra_.clear();
    unkNameExtra_.clear();
    refValveExtra_.clear();
    refDwellExtra_.clear();
    refNameExtra_.clear();
}

void TSetupDashboardForm::initGasManifoldArrays_() {
    GasManifold* kez = daq_ != nullptr ? daq_->gasManifold : nullptr;
    // Stops when there is no manifold or when preInitGasManifoldArrays_ has not yet filled the row
    // vectors.
    if (kez == nullptr || unkValveSpinEdits.size() != static_cast<std::size_t>(kManifoldRows)) return;
    NumUnkLoopsSE->setValue(kez->numUnkLoops);
    StartWithRefCB->setChecked(kez->startWithRef);

    // Each list into its column's rows; entries beyond the rows are kept aside
    // so that a save does not lose them.
    auto fillNumbers = [](const std::vector<std::int32_t>& values, std::vector<QSpinBox*>& boxes,
                          std::vector<int>& extra) {
        // Index i fills row i, and values beyond the rows go to extra in order. setValue clamps
        // into the spin's range, so a dwell of 150000 shows as 99999.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i < boxes.size()) boxes[i]->setValue(values[i]);
            else extra.push_back(values[i]);
        }
    };
    auto fillNames = [](const std::vector<std::string>& values, std::vector<QLineEdit*>& edits,
                        std::vector<std::string>& extra) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i < edits.size()) edits[i]->setText(QString::fromStdString(values[i]));
            else extra.push_back(values[i]);
        }
    };
    fillNumbers(kez->unkValves, unkValveSpinEdits, unkValveExtra_);
    fillNumbers(kez->unkDwell, unkSecondsSpinEdits, unkDwellExtra_);
    fillNumbers(kez->refValves, refValveSpinEdits, refValveExtra_);
    fillNumbers(kez->refDwell, refSecondsSpinEdits, refDwellExtra_);
    fillNames(kez->unkNames, unkDescEdits, unkNameExtra_);
    fillNames(kez->refNames, refDescEdits, refNameExtra_);
    // Only the valve lists raise the message; dwell or name lists longer than the rows are kept
    // aside without one.
    if (!unkValveExtra_.empty() || !refValveExtra_.empty()) {
        GasManifoldMessage->SetCaption("The manifold has more than 16 ports of a kind; the further ports are kept as "
                                       "they are.");
    }
}

void TSetupDashboardForm::saveGasManifoldArrays_() {
    GasManifold* kez = daq_ != nullptr ? daq_->gasManifold : nullptr;
    if (kez == nullptr || unkValveSpinEdits.size() != static_cast<std::size_t>(kManifoldRows)) return;

    // A row is saved only when both its valve and its seconds are nonzero.
    auto inUse = [](QSpinBox* valve, QSpinBox* seconds) { return valve->value() != 0 && seconds->value() != 0; };
    std::vector<int> unkValves, unkDwell, refValves, refDwell;
    std::vector<std::string> unkNames, refNames;

    for (int row = 0; row < kManifoldRows; ++row) {
        // For example, row 0 with valve 3 and 60 seconds and row 1 with valve 0 give unkValves =
        // {3}.
        if (inUse(unkValveSpinEdits[row], unkSecondsSpinEdits[row])) unkValves.push_back(unkValveSpinEdits[row]->value());
    }
    // The unknown list is never saved empty: when no row is in use, valve 1 is saved and shown in
    // row 0.
    if (unkValves.empty()) {
        unkValves.push_back(1);
        unkValveSpinEdits[0]->setValue(1);
    }
    for (int row = 0; row < kManifoldRows; ++row) {
        // Row 0 may now have valve 1, and then its seconds decide. If they are 0, the row is still
        // unused and the default of 1 below applies; otherwise they are taken. Either way, the
        // name loop then counts row 0 as well.
        if (inUse(unkValveSpinEdits[row], unkSecondsSpinEdits[row])) unkDwell.push_back(unkSecondsSpinEdits[row]->value());
    }
    if (unkDwell.empty()) {
        unkDwell.push_back(1);
        unkSecondsSpinEdits[0]->setValue(1);
    }
    for (int row = 0; row < kManifoldRows; ++row) {
        // Reference rows may all be unused; the reference lists are then saved empty.
        if (inUse(refValveSpinEdits[row], refSecondsSpinEdits[row])) {
            refValves.push_back(refValveSpinEdits[row]->value());
            refDwell.push_back(refSecondsSpinEdits[row]->value());
        }
    }
    for (int row = 0; row < kManifoldRows; ++row) {
        if (inUse(unkValveSpinEdits[row], unkSecondsSpinEdits[row])) {
            const std::string name = unkDescEdits[row]->text().toStdString();
            // An empty description is saved as "unk" here, and as "ref" in the reference loop
            // below.
            unkNames.push_back(name.empty() ? "unk" : name);
        }
    }
    for (int row = 0; row < kManifoldRows; ++row) {
        if (inUse(refValveSpinEdits[row], refSecondsSpinEdits[row])) {
            const std::string name = refDescEdits[row]->text().toStdString();
            refNames.push_back(name.empty() ? "ref" : name);
        }
    }
    // Ports beyond the panel's rows go on after the rows, as they were.
    unkValves.insert(unkValves.end(), unkValveExtra_.begin(), unkValveExtra_.end());
    unkDwell.insert(unkDwell.end(), unkDwellExtra_.begin(), unkDwellExtra_.end());
    unkNames.insert(unkNames.end(), unkNameExtra_.begin(), unkNameExtra_.end());
    refValves.insert(refValves.end(), refValveExtra_.begin(), refValveExtra_.end());
    refDwell.insert(refDwell.end(), refDwellExtra_.begin(), refDwellExtra_.end());
    refNames.insert(refNames.end(), refNameExtra_.begin(), refNameExtra_.end());

    // The enable flag is set on the manifold before saveSettings receives the lists, the loop
    // count, and start-with-reference as 1 or 0.
    kez->enabled = KezEnabledCB->isChecked();
    kez->saveSettings(unkValves, unkDwell, unkNames, refValves, refDwell, refNames, NumUnkLoopsSE->value(),
                      StartWithRefCB->isChecked() ? 1 : 0);
}

void TSetupDashboardForm::hideShowGasManifoldSettings_(bool enable) {
    // Loops over the rows set up by preInitGasManifoldArrays_. Before that, the vectors are empty
    // and nothing changes, not even the loop count or the start switch.
    for (std::size_t row = 0; row < unkValveSpinEdits.size(); ++row) {
        unkValveSpinEdits[row]->setEnabled(enable);
        unkSecondsSpinEdits[row]->setEnabled(enable);
        unkDescEdits[row]->setEnabled(enable);
        refValveSpinEdits[row]->setEnabled(enable);
        refSecondsSpinEdits[row]->setEnabled(enable);
        refDescEdits[row]->setEnabled(enable);
        NumUnkLoopsSE->setEnabled(enable);
        StartWithRefCB->setEnabled(enable);
    }
}

// Connected to clicked, so the row controls follow the checkbox only when the operator clicks it.
void TSetupDashboardForm::KezEnabledCBClick(QObject*) { hideShowGasManifoldSettings_(KezEnabledCB->isChecked()); }
