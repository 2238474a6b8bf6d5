// Small builders of the setup screen's plain controls, shared by its panels.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <string>

#include "platform/clx/clx.h"

namespace setupui {

inline clx::TLabel* label(QWidget* parent, const std::string& caption, int left, int top) {
    auto* l = new clx::TLabel(parent, caption);
    l->SetPosition(left, top);
    return l;
}

// A title centred across the panel's width.
inline clx::TLabel* title(QWidget* parent, const std::string& caption, int top, int width) {
    auto* l = new clx::TLabel(parent, caption);
    // Spans x 0 to width at a height of 22 and centres its text, so with the panel's width the
    // title sits mid-panel. The font is bold and two points larger.
    l->SetBounds(0, top, width, 22);
    l->SetAlignment(clx::Align::Center);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    l->SetFont(f);
    return l;
}

// QSpinBox starts at 0, which setRange clamps to the minimum, so e.g. the year box starts at 2005.
inline QSpinBox* spin(QWidget* parent, int left, int top, int width, int height, int min, int max) {
    // Created as a child of parent, so Qt deletes it with the panel.
    auto* s = new QSpinBox(parent);
    s->setGeometry(left, top, width, height);
    s->setRange(min, max);
    return s;
}

inline QComboBox* combo(QWidget* parent, int left, int top, int width) {
    auto* c = new QComboBox(parent);
    c->setGeometry(left, top, width, 24);
    return c;
}

inline QLineEdit* edit(QWidget* parent, int left, int top, int width, int height) {
    auto* e = new QLineEdit(parent);
    e->setGeometry(left, top, width, height);
    return e;
}

inline QCheckBox* check(QWidget* parent, const std::string& caption, int left, int top) {
    auto* c = new QCheckBox(QString::fromStdString(caption), parent);
    // Moved, then sized to fit its caption, so only the top-left corner is given.
    c->move(left, top);
    c->adjustSize();
    return c;
}

inline QRadioButton* radio(QWidget* parent, const std::string& caption, int left, int top) {
    auto* r = new QRadioButton(QString::fromStdString(caption), parent);
    r->move(left, top);
    r->adjustSize();
    return r;
}

// A message line across the panel (red), empty until something is reported.
inline clx::TLabel* message(QWidget* parent, int left, int top, int width) {
    // Starts empty and is 18 pixels high with word wrap, so text beyond one line needs a taller
    // height, as the time panel sets.
    auto* l = new clx::TLabel(parent, "");
    l->SetBounds(left, top, width, 18);
    l->SetFontColor(clx::clRed());
    l->setWordWrap(true);
    return l;
}

}  // namespace setupui
