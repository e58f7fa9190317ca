// The linear motor units calculator frmLinCvt: converts a linear motor's and its linear
// encoder's data into the rotary units the drive takes (lines per revolution, back EMF per
// 1000 RPM, RPM for a linear speed, RPM/sec for an acceleration in G), one tab each and a
// Summary, in English or metric units, and copies a result to the clipboard. It sends nothing
// to the drive. Its seven inputs and its tab are kept in the globals for the next opening,
// which always starts in English units (Ke and the velocity are kept in English units).
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "motor/linear_units.h"

#include "ui_frmLinCvt.h"

#include <array>
#include <cstdint>

class QLineEdit;

namespace tunedeck::configurator {

class frmLinCvt : public kit::Screen, public Ui::frmLinCvt {
    Q_OBJECT
public:
    explicit frmLinCvt(ScreenContext& context, QWidget* parent = nullptr);

    // The help topic of the calculator.
    static constexpr int32_t kHelpContext = 26370;

    kit::ControlArray<kit::OptionButton> optUnits;
    // The Summary boxes in mCopySource's numbering.
    std::array<QLineEdit*, 6> summaryBoxes{};

    // Handlers.
    void optUnits_Click(int index);
    void pbtCopyClip_Click();
    void pbtClipHelp_Click();
    void pbtClose_Click();
    void tbpConvert_TabPageShown(int page);

    // Which Summary box had the focus last (0 txtmmPerRev … 5 txtRPMPerSec1000).
    int16_t mCopySource = 0;
    const motor::LinearUnits& calculator() const { return calc_; }

protected:
    void Form_Load() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A person's edit of an input box: the chain runs, then every control shows its text.
    void inputChanged(motor::LinField field, const QString& text);
    void showTexts();

    ScreenContext& ctx_;
    motor::LinearUnits calc_;
    std::array<QWidget*, motor::kLinFieldCount> fields_{};
    bool showing_ = false;
};

} // namespace tunedeck::configurator
