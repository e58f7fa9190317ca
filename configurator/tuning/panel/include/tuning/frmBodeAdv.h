// frmBodeAdv, "Bode Advanced Features": the modal dialog behind the Bode page's "Advanced ..."
// button. It edits what the page's presets fix (noise type, injection point, current hold,
// free run, the record and excite lengths, the excite ratio, the analysis options) and starts
// the Bode run, an FFT run and the save. It keeps no settings of its own: every change goes to
// the drive (one PRBPARAM field) or into the scope screen's controls and the program-wide Bode
// settings, and every opening reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "context/screen_context.h"
#include "kit/screen.h"
#include "tuning/bode_texts.h"
#include "ui_frmBodeAdv.h"

namespace tunedeck::tuning {

class TuningPanel;

class frmBodeAdv : public kit::Screen, public Ui::frmBodeAdv {
    Q_OBJECT
public:
    frmBodeAdv(configurator::ScreenContext& context, TuningPanel& panel, QWidget* owner);
    ~frmBodeAdv() override;

    // The six PRBPARAM fields as last read; they outlive the dialog (an opening without a
    // drive read shows them).
    static PrbFields& keptFields();
    // PRBPARAM read into the kept fields (on-line only); false when nothing usable came.
    bool GetPRBParam();
    // One field replaced and the command sent, errors shown (on-line only; nothing when the
    // read failed).
    void SetupPRBParam(std::string_view fieldName, const std::string& newValue);

    int16_t mLoading = 0;

    void cbo_idtype_Click();
    void cboInjectionPoint_Click();
    void cboNoisePreference_Click();
    void ch_hold_Click();
    void ch_freerun_Click();
    void ch_integrator_Click();
    void ch_diff_Click();
    void cboSamples2_LostFocus();
    void cboSamples3_LostFocus();
    void recBodeExciteRatio_LostFocus();
    void pbtGoBode_Click();
    void pbt_FFT_Click();
    void pbtSaveAs_Click();
    void cmdOK_Click();

protected:
    void Form_Load() override;
    void Form_Unload(int& cancel) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool online() const;
    configurator::ScreenContext& ctx_;
    TuningPanel& panel_;
};

} // namespace tunedeck::tuning
