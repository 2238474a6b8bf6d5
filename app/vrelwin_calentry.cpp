// The calibration-gas entry on the entry form: the model's rows are shown
// with their current values; a value that is read but is not a number is
// refused on the form, which comes back with the field marked until the
// operator has corrected it.
#include <QCheckBox>
#include <QLineEdit>

#include "app/calentry.h"
#include "app/vrelwin.h"
#include "screens/entercaldataform.h"

void TMainForm::runCalEntry_(const std::string& instName) {
    CalEntry entry(instName, daqRecord, calFlags);
    if (!entry.valid()) return;

    TEnterCalData form(nullptr);
    const std::string title = form.Title->Caption();
    for (int r = 0; r < CalEntry::kRows; ++r) {
        const CalEntryRow& row = entry.rows[static_cast<std::size_t>(r)];
        form.rowLabel(r)->SetCaption(row.label);
        form.rowEdit(r)->setText(QString::fromStdString(row.text));
        form.rowCheckBox(r)->setChecked(row.boxShown && row.checked);
        form.rowLabel(r)->setVisible(row.shown);
        form.rowEdit(r)->setVisible(row.shown);
        form.rowCheckBox(r)->setVisible(row.shown && row.boxShown);
    }
    for (;;) {
        form.ShowModal();
        for (int r = 0; r < CalEntry::kRows; ++r) {
            CalEntryRow& row = entry.rows[static_cast<std::size_t>(r)];
            row.text = form.rowEdit(r)->text().toStdString();
            row.checked = row.boxShown && form.rowCheckBox(r)->isChecked();
        }
        const int bad = entry.invalidRow();
        for (int r = 0; r < CalEntry::kRows; ++r) form.rowEdit(r)->setStyleSheet(QString());
        if (bad < 0) break;
        // The refusal in place of the title, centred over the rows.
        form.Title->SetCaption(entry.refusal(bad));
        form.Title->SetFontColor(clx::clRed());
        form.Title->adjustSize();
        form.Title->move((form.width() - form.Title->width()) / 2, form.Title->y());
        form.rowEdit(bad)->setStyleSheet("QLineEdit { background: #ffd0d0; }");
        form.rowEdit(bad)->setFocus();
        form.rowEdit(bad)->selectAll();
    }
    form.Title->SetCaption(title);
    entry.apply(daqRecord, calFlags);
}
