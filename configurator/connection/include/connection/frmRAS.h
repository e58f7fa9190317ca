// The dial-up link screen frmRAS ("RAS Connection"): the entries of a dial-up phone book,
// the program's own null-modem entry (New), Edit and Delete, dialing the chosen entry with
// its progress, hanging up, and, once the link is up, the Device Explorer's dial-up
// controller scan. The link outlives the screen and the program; only Disconnect ends it.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include "ui_frmRAS.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <cstdint>
#include <string>

namespace tunedeck::configurator {

// The dial-up link's program-wide values: the connection dialed last, kept after a hang-up
// and replaced by the next successful dial, and this computer's address on the link (the
// controller's is gSerialLinkIP).
struct DialUpLink {
    uint32_t gRasConnection = 0;
    std::string gSerialLinkHostIP = "192.168.0.2";
};
DialUpLink& dialUpLink();

class frmRAS : public kit::Screen, public Ui::frmRAS {
    Q_OBJECT
public:
    explicit frmRAS(ScreenContext& context, QWidget* parent = nullptr);

    QTimer Timer1;

    void LoadEntries();
    void AnimateIcon();
    static std::string ByteToString(const std::string& bytes);
    static void EnableControl(QWidget& c);
    static void DisableControl(QWidget& c);
    static void ShowControl(QWidget& c);
    static void HideControl(QWidget& c);

    // Handlers.
    void lstEntries_Click();
    void lstEntries_DblClick() { cmdConnect_Click(); }
    void cmdAdd_Click();
    void cmdEdit_Click();
    void cmdDel_Click();
    void cmdRefresh_Click();
    void cmdConnect_Click();
    void cmdDisconnect_Click();
    void mRas1_StateChanged(uint32_t newState, uint32_t oldState);
    void mRas1_Done(uint32_t errorCode, uint32_t state, uint32_t handle);
    void Timer1_Timer();
    void pbtExit_Click() { unload(); }
    void pbtCancel_Click() { unload(); }

    // The entry dialog Edit shows: the entry's serial line. Tests replace it.
    std::function<void(const std::string& phoneBook, const std::string& entry)> editEntry;

    bool animating() const { return mAnimating != 0; }
    int frame() const { return mFrame; }

protected:
    void Form_Load() override;

private:
    // The phone book the list shows: the path box's text (empty: the default one).
    std::string phoneBook() const;
    void runScan();

    ScreenContext& ctx_;
    int16_t mAnimating = 0;
    int16_t mFrame = 2;
    std::array<QPixmap, 18> mFrames;
    std::string mCurrentEntry;
};

} // namespace tunedeck::configurator
