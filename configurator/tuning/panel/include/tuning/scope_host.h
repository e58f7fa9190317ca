// What the tuning panel needs of the scope screen that carries it: the tab control, the
// recorder's buttons whose captions the Bode arming changes, the drive control buttons
// beside the pages, the lamp refresh, and the form state the two halves share.
#pragma once

#include <cstdint>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tunedeck::kit {
class TabControl;
class OptionButton;
class CheckBox;
class ComboBox;
class ScrollBar;
template <class T>
class ControlArray;
} // namespace tunedeck::kit

namespace tunedeck::tuning {

// The screen's form flags. Both halves of the screen read and write them; the screen's load
// clears the first three.
struct FormState {
    // Non-zero (1 or -1) while the screen changes its own lists, options, bars or buttons:
    // the click and change handlers then return at once.
    int16_t mSuppressEvents = 0;
    // Non-zero while the page offer hides pages: page activation then reads nothing.
    int16_t mConfiguringTabs = 0;
    // -1 while the command-type handler selects a profile option itself: that option's click
    // sends nothing, once.
    int16_t mSkipProfmodeClick = 0;
    // 1 while a controller step test runs (closing the screen asks whether to cancel it).
    int16_t mStepActive = 0;
    // -1 while the Bode record is armed.
    int16_t mBodeRecordMode = 0;
    // The drive's UNITS as read when the Bode record was armed; empty when it could not be.
    std::string mBodeSavedUnits;
    // -1 while the advanced Bode dialog is open: the loop-type options are then a plain
    // selection.
    int16_t advancedDialogOpen = 0;
};

class ScopeHost {
public:
    virtual ~ScopeHost() = default;
    virtual QWidget* form() = 0;
    virtual kit::TabControl* tabs() = 0;  // tbpRecord
    virtual FormState& formState() = 0;
    // The recorder's buttons and the drive control buttons of the screen.
    virtual QPushButton* recordButton() = 0;      // pbtRecord
    virtual QPushButton* moveRecordButton() = 0;  // pbtMoveRec
    virtual QPushButton* manualMoveButton() = 0;  // pbtManualMove
    virtual kit::ControlArray<kit::OptionButton>& axisOptions() = 0;  // optEnable
    // Refreshes the record lamps from the drive.
    virtual void UpdateRecordStatus() = 0;
    // The screen's activation, then layout, of a page (page 0 is the screen's own).
    virtual void refreshPage(int page) = 0;
    // The recording set-up that the Bode page keeps in step: channels A, B, C (0 to 2), the
    // sample count, the sample-rate bar (0.5 ms units), the sample time and the total time.
    virtual kit::ComboBox* recorderChannel(int channel) = 0;  // cboChanA, cboChanB, cboChanC
    virtual kit::ComboBox* recorderSamples() = 0;             // cboSamples
    virtual kit::ScrollBar* recorderRateBar() = 0;            // hsbRate
    virtual QLineEdit* recorderRateText() = 0;                // txtRate
    virtual QLabel* recorderTotalTime() = 0;                  // lblTotalTime
    // Writes the last recording to a file (the retry box when it cannot be opened).
    virtual void SaveCsv(const std::string& fileSpec) = 0;
};

} // namespace tunedeck::tuning
