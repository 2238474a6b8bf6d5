// The empty strip along the top of the screen. The main window sizes,
// places, colours and shows it once at start-up; nothing is drawn on it.
#pragma once

#include "platform/clx/clx.h"

class TGStringForm : public clx::TForm {
    Q_OBJECT
public:
    explicit TGStringForm(QWidget* owner);
};
