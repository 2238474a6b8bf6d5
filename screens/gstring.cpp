/*
 * Builds the empty top strip form and gives it the caption "GString".
 */
#include "screens/gstring.h"

TGStringForm::TGStringForm(QWidget* owner) : clx::TForm(owner) { SetCaption("GString"); }
