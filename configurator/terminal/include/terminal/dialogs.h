// The terminal's two dialogs: frmFind (the search text, also the editor's) and frmFKeySet2
// (the function-key table).
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include "ui_frmFKeySet2.h"
#include "ui_frmFind.h"

#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <string>


namespace tunedeck::configurator {

// Asks for the text to search. Leaves gFindText (trimmed, upper-cased) and gFindCancelled:
// Find or Enter store the text (0); Cancel stores it too (1); Esc or the close box keep the
// text shown at opening (0).
class frmFind : public kit::Screen, public Ui::frmFind {
    Q_OBJECT
public:
    explicit frmFind(ScreenContext& context, QWidget* parent = nullptr);

    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void store();
    ScreenContext& ctx_;
};

// Edits the 24 function keys of gFKeyText / gFKeyLabel on a working copy: Close copies it
// back, Cancel drops it. Rows 11 and 12 always show LASTCMND / LASTCMNDCR labelled "N/A".
class frmFKeySet2 : public kit::Screen, public Ui::frmFKeySet2 {
    Q_OBJECT
public:
    explicit frmFKeySet2(ScreenContext& context, QWidget* parent = nullptr);

    // The set the dialog opens on (1 or 2): the terminal's selection.
    void setInitialSet(int keySet) { initialSet_ = keySet; }

    std::array<QLineEdit*, 12> txtFKey{};
    std::array<QLineEdit*, 12> txtFKeyDef{};
    kit::ControlArray<kit::OptionButton> optSet;

    void optSet_Click(int index);
    void cmdFKeyOK_Click();
    void cmdFKeyCancel_Click();
    void cmdHelp_Click();

    static const char* const kHelpText;

protected:
    void Form_Load() override;

private:
    void storeRows(int set);
    void showRows(int set);
    ScreenContext& ctx_;
    std::array<std::string, 25> workText_{}, workLabel_{};
    int shownSet_ = 1;
    int initialSet_ = 1;
    bool loading_ = false;
};

// Shows frmFKeySet2 modally on `keySet`, through the registry (plugged by registerScreens).
void ShowFKeySet2(ScreenContext& context, QWidget* owner, int keySet);

} // namespace tunedeck::configurator
