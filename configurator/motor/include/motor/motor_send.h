// Sending a motor to the current axis: the whole sequence behind the motor screen's two send
// buttons (disable offer, the motor's own variables, its feedback variables, bus voltage,
// current and velocity limits, the configuration command with its recovery, travel limits,
// the encoder offer and the save offer). Qt-free: the screen (and the start-up wizard) hand
// it a page and the few things only a window can do.
#pragma once

#include "motor/motor_page.h"
#include "motor/motor_writes.h"
#include "motor/user_motor_file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tunedeck::configurator::motor {

// Which page is sent.
enum class SendSource { Database, User };

// The page and the screen state the sequence reads.
struct SendRequest {
    SendSource source = SendSource::Database;
    // Database send: the page shown and whether a motor (not "Pick your motor") is chosen.
    DatabasePage database;
    bool motorChosen = true;
    // mFamilyFile (upper case) and MOTORTYPE of mMotorRecord (the database send's linear test).
    std::string familyFile;
    int16_t recordMotorType = 0;
    // User send: the page as shown once the pending cell edit is committed (hook below).
    UserPage user;
    // The feedback tab's pole pitch and sine multiplier boxes are visible.
    bool polePitchVisible = false;
    bool sineMultiplierVisible = false;
};

// What only the window can do. Unset hooks do nothing.
struct SendHooks {
    // User send: commits a pending cell edit and returns the page as it then stands.
    std::function<UserPage()> commitUserPage;
    // The bus-voltage dialog, modal over the screen (it writes VBUS itself).
    std::function<void()> showBusVoltage;
    // Refreshes the screen's drive-type label.
    std::function<void()> showDriveType;
    // The feedback screen on its encoder page, modal.
    std::function<void()> showFeedbackEncoderPage;
    // The default mouse pointer again.
    std::function<void()> defaultPointer;
    // User send: whether the screen shows a feedback box for the motor on the page, as Add
    // asks it. Unset: every box is shown.
    std::function<bool(FeedbackBox box)> feedbackShown;
};

// The message texts of the sequence, for callers and tests that check them.
namespace send_text {
std::string NoMotor();
std::string InvalidName();
// A user motor with the row (a user-grid row) empty: nothing is sent.
std::string EmptyValue(int userRow);
std::string Linear2Notice();
std::string ConfigFailed();
std::string NotConfigured();
std::string TravelLimits();
std::string InitializeEncoder();
std::string UnknownEnableState();
} // namespace send_text

// Runs the send sequence on the current axis. Nothing is sent off-line or in demo mode.
// screen.mCommErr holds the outcome of the last access afterwards.
void SendMotorToDrive(SendRequest& request, MotorScreenLink& screen, const SendHooks& hooks);

} // namespace tunedeck::configurator::motor
