// The numeric page: the current results as large text in a column of labels
// and a column of values, or a large message while the valve state does not
// record the signal; with a Peltier dryer also a "Sparge Now" button and the
// time until the next sparge.
#pragma once

#include <QPushButton>

#include <string>
#include <vector>

#include "platform/clx/clx.h"

struct VRELDAQType;

class TNumForm : public clx::TForm {
    Q_OBJECT
public:
    TNumForm(QWidget* owner, VRELDAQType* pS);

    // Panel layouts: 0 the message panel alone; 1 labels and values in a
    // narrow and a wide column; 2 two equal columns; 3 three columns, the
    // third empty. Any other layout changes nothing.
    void ConfigPanels(int layout);
    // Layout 0 with the text as the message.
    void UpdateMsgPanel(const std::string& text);
    // Layout panelCount; labels and values each joined with an empty line
    // between entries. Rows too long for their columns get a smaller font.
    void UpdatePanels(const std::vector<std::string>& labels, const std::vector<std::string>& values);
    void HidePanels();
    // Shows the sparge button and the label with the text.
    void setSpargeLabel(const std::string& text);
    // Opens the dryer's sparge valve at once (nothing without a dryer).
    void SpargeButtonClick();

    int panelCount = 0;  // the data layout, set by the controller
    VRELDAQType* pS;

    clx::TPanel* MsgPanel;
    clx::TPanel* LeftPanel;
    clx::TPanel* MiddlePanel;
    clx::TPanel* RightPanel;
    QPushButton* SpargeButton;
    clx::TLabel* SpargeLabel;

private:
    void fitValueFont_();
    void showValuePanel_(clx::TPanel* panel, int left, int top, int width, int height, const QFont& font);
};
