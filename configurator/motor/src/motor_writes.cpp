#include "motor/motor_writes.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/vbrt.h"

#include <cctype>
#include <cmath>

namespace tunedeck::configurator::motor {

namespace dlg = tunedeck::dialogs;

MotorHooks& hooks() {
    static MotorHooks h;
    return h;
}

namespace {

void Spin() {
    if (hooks().spinBusyCursor) hooks().spinBusyCursor();
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Number x k / number / k as the drive's whole-number text.
std::string Times(const std::string& cell, double k, const char* pattern) {
    return vbrt::FormatDecimal(vbrt::CStr(vbrt::Val(cell) * k), pattern);
}
std::string Div(const std::string& cell, double k, const char* pattern) {
    return vbrt::FormatDecimal(vbrt::CStr(vbrt::Val(cell) / k), pattern);
}

struct Sender {
    MotorScreenLink& s;
    Globals& g = globals();

    // Write T with errors shown; false when the cancel check ends the routine.
    bool write(std::string text) {
        Spin();
        CommLibrary::SendCommand(text, s.mCommErr, 1);
        return !cancelled();
    }
    // A failed write the user answered with Cancel, or a line gone, ends the routine.
    bool cancelled() const { return gone() || (s.mCommErr != 0 && g.gSerialCancel == 1); }
    bool gone() const { return s.mCommErr == kCommLineGone; }
    void warn(const std::string& text) {
        if (s.showEditWarning) s.showEditWarning(text);
        else dlg::messageBox(text, dlg::Buttons::OK, dlg::Icon::Exclamation, "TUNE DECK");
    }
    void labels(const std::string& name) {
        if (s.setMotorLabel) s.setMotorLabel(name);
        if (hooks().setMainMotorLabel) hooks().setMainMotorLabel(name);
        else log::write(log::Level::Info, "motor", "main window motor label not bound; motor " + name);
    }
};

// The motor's own variables, from either page (cells in user-row order).
void Send(const std::array<std::string, kUserRows>& cell, int16_t motorType, bool user,
          MotorScreenLink& screen) {
    Globals& g = globals();
    if (g.gCommMode != kOnLine) return;
    Sender w{screen};
    const bool family1 = g.gDriveFamily == 1;
    const bool serial = g.gControllerType == kSerialDrive;
    const bool linear = motorType == kLinear;

    // 1-3. The name.
    Spin();
    std::string name = vbrt::RTrim(vbrt::Left(cell[kRowModel], 10));
    if (HasLineBreak(name)) {
        // A line break would end the command early and start another one on the drive.
        w.warn("Warning: The motor name holds a line break, so TuneDeck did not send it to the drive.");
    } else {
        bool wrote = true;
        bool numeric = IsNumeric(name);
        if (serial && !family1) {
            w.write("MOTOR=\"" + name);
        } else if (family1 && numeric) {
            w.write("MOTOR=" + name);
        } else if (family1 && !user) {
            int32_t n = ExtractDigits(name);
            if (n != 0) {
                if (!w.write("MOTOR=" + vbrt::Str(n)) && w.gone()) return;
                std::string d = std::to_string(n);
                w.warn("Warning: The RX-Slim can only recognize numeric values for the motor parameter." + g.gCr +
                       "TuneDeck has extracted the number " + d + " and will send the command MOTOR=" + d +
                       " to the drive.");
            } else {
                w.warn("Warning: TuneDeck couldn't extract the number of the motor name parameter");
                wrote = false;
            }
        } else if (family1 && serial) {
            w.write("MOTOR=0");
        } else {
            int16_t err = 0;
            TD3Routines::SetSercosMotorName(err, "\"" + name + "\"", 1);
            screen.mCommErr = err;
        }
        if (wrote) {
            if (screen.mCommErr == 0) w.labels(name);
            else if (w.cancelled()) return;
        }
    }

    // 4. Motor type.
    if (g.gAmplifierType != 1 && !family1)
        if (!w.write("MOTORTYPE=" + std::to_string(motorType))) return;

    // 5. Currents and speed.
    if (!w.write("MIPEAK=" + Times(cell[kRowPeak], 10, "####0"))) return;
    if (!w.write("MICONT=" + Times(cell[kRowCont], 10, "####0"))) return;
    if (!w.write("MSPEED=" + cell[kRowSpeed])) return;

    // 6. Back EMF; drive family 1 takes it as the torque constant.
    if (family1) {
        const std::string& bemf = cell[kRowBemf];
        std::optional<int16_t> kt;
        if (IsNumeric(bemf))
            if (auto v = vbrt::tryCInt(vbrt::Val(bemf))) kt = vbrt::tryCInt(*v * 16.53979);
        if (!IsNumeric(bemf)) {
            w.warn("Warning: The Back EMF value \"" + bemf + "\" is not a number, so TuneDeck did not send MKT to the drive.");
        } else if (!kt) {
            w.warn("Warning: The Back EMF value " + bemf +
                   " gives a torque constant beyond the drive's range (-32768 to 32767), so TuneDeck did not send MKT to the drive.");
        } else if (!w.write("MKT=" + std::to_string(*kt))) {
            return;
        }
    } else if (!w.write("MBEMF=" + cell[kRowBemf])) {
        return;
    }

    // 7. Compensation, user page only.
    if (user && !w.write("MBEMFCOMP=" + cell[kRowBemfComp])) return;

    // 8. Inertia.
    if (!family1) {
        std::string j;
        if (!linear) j = Times(cell[kRowInertia], 1000000, "#########0");
        else if (user) j = vbrt::FormatDecimal(cell[kRowInertia], "#########0");
        else j = cell[kRowInertia];
        if (!w.write("MJ=" + j)) return;
    }

    // 9. Inductance.
    std::string l = Times(cell[kRowLmin], 100, "#########0");
    if (!w.write("MLMIN=" + l)) return;
    if (serial && !family1 && !w.write("MLMAX=" + l)) return;

    // 10-12. Poles and current-loop gains.
    if (!w.write("MPOLES=" + cell[kRowPoles])) return;
    if (!w.write("MLGAINP=" + Div(cell[kRowGainP], 10, "###0"))) return;
    if (!(g.gAmplifierType == 1 && g.gFirmwareVersion < 120))
        if (!w.write("MLGAINC=" + Div(cell[kRowGainC], 10, "###0"))) return;
    if (!family1 && !w.write("MLGAINZ=" + Div(cell[kRowGainZ], 10, "###0"))) return;

    // 13. Advances.
    if (!w.write("MTANGLP=" + cell[kRowTAdvP])) return;
    if (!w.write("MTANGLC=" + cell[kRowTAdvC])) return;
    if (!w.write("MVANGLF=" + cell[kRowVAdvF])) return;
    if (!w.write("MVANGLH=" + cell[kRowVAdvH])) return;

    // 14. Compensation by amplifier type and exact firmware version.
    const std::string& comp = cell[kRowBemfComp];
    if (g.gAmplifierType == 1) {
        if (g.gFirmwareVersion == 200.0f) {
            w.write("BEMFCOMP=" + comp);
        } else if (g.gFirmwareVersion == 201.0f) {
            Spin();
            std::string ver;
            int16_t e = 0;
            CommLibrary::GetValue("VER 2", ver, e, 0);
            bool v = !ver.empty() && std::toupper(static_cast<unsigned char>(ver.back())) == 'V';
            w.write((v ? "BEMFCOMP=" : "MBEMFCOMP=") + comp);
        }
    } else {
        w.write("MBEMFCOMP=" + comp);
    }
}

} // namespace

int32_t ExtractDigits(const std::string& text) {
    int64_t n = 0;
    bool any = false;
    for (unsigned char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        n = n * 10 + (c - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return any ? static_cast<int32_t>(n) : 0;
}

bool IsNumeric(const std::string& text) { return vbrt::TypedNumber(text).has_value(); }

void SendDatabaseMotor(const DatabasePage& page, MotorScreenLink& screen) {
    std::array<std::string, kUserRows> cells;
    for (int r = 0; r < kUserRows; ++r) cells[static_cast<size_t>(r)] = page.cells[static_cast<size_t>(r + 1)];
    Send(cells, page.motorType, false, screen);
}

void SendUserMotor(const UserPage& page, MotorScreenLink& screen) {
    Send(page.cells, page.motorType, true, screen);
}

std::optional<int> FirstEmptyUserRow(const UserPage& page) {
    const Globals& g = globals();
    const bool family1 = g.gDriveFamily == 1;
    // The rows Send writes for this drive, as it decides them: family 1 takes neither the
    // inertia nor the gain at zero current, and an early amplifier no gain at continuous
    // current. The name is checked by the send's own rules.
    for (int row = kRowPeak; row < kUserRows; ++row) {
        if (family1 && (row == kRowInertia || row == kRowGainZ)) continue;
        if (row == kRowGainC && g.gAmplifierType == 1 && g.gFirmwareVersion < 120) continue;
        if (vbrt::Trim(page.cells[static_cast<size_t>(row)]).empty()) return row;
    }
    return std::nullopt;
}

// ---- configuration recovery ----

void FixConfigFailure(int16_t& mCommErr) {
    Globals& g = globals();
    const std::string& cr = g.gCr;
    // A line gone in mid-recovery is said once and ends it, with no report after.
    CommLibrary::LineRun run;
    Spin();

    // 1. The drive's maximum speed.
    std::string text;
    mCommErr = 0;
    switch (g.gControllerType) {
    case kSerialDrive: CommLibrary::GetValue("VMAX", text, mCommErr, 0); break;
    case kSercosDrive: CommLibrary::GetIDNValue(91, 6, text, mCommErr, 0); break;
    default: TD3Routines::GetControllerText("?vmax", text, mCommErr, 0); break;
    }
    std::optional<int32_t> vmax;
    // A reply that is no number is a maximum speed that could not be read.
    if (mCommErr == 0)
        if (const auto v = CommReplies::ParseVariableValue(vbrt::TrimAtNul(text))) vmax = vbrt::tryCLng(*v);
    const std::string tail = "Make note of these changes.  You can later set these values to anything you "
                             "desire, as long as the values you set are within allowable ranges.";
    if (run.lineGone()) return;
    if (!vmax) {
        // Without the maximum speed stage 1 would write 0 to all three velocity variables.
        dlg::messageBox("TUNEDECK was not able to successfully configure the drive." + cr + cr +
                            "The drive's maximum speed (VMAX) could not be read, so TUNEDECK "
                            "changed no variables.",
                        dlg::Buttons::OK, dlg::Icon::None, "Drive Configuration Results");
        return;
    }
    const int32_t n = *vmax;

    // 2. The old values.
    const char* names[] = {"VLIM", "VOSPD", "VSCALE", "ACC", "DEC", "O1RST"};
    std::string old[6];
    bool read[6];
    for (int i = 0; i < 6; ++i) {
        mCommErr = 0;
        CommLibrary::GetValue(names[i], old[i], mCommErr, 0);
        // A value that is no number counts as not read (it would scale as 0).
        read[i] = mCommErr == 0 && CommReplies::ParseVariableValue(vbrt::TrimAtNul(old[i]));
    }
    const std::string &oVlim = old[0], &oVospd = old[1], &oVscale = old[2], &oAcc = old[3],
                      &oDec = old[4], &oO1rst = old[5];

    std::string R;
    bool ok = false;
    auto write = [&](std::string cmd, const std::string& line) {
        mCommErr = 0;
        CommLibrary::SendCommand(cmd, mCommErr, 0);
        if (mCommErr == 0 && !line.empty()) R += line + cr;
        return mCommErr == 0;
    };
    auto configure = [&] {
        Spin();
        mCommErr = 0;
        if (g.gControllerType == kSerialDrive) CommLibrary::SendCommand("CONFIG", mCommErr, 0);
        else TD3Routines::ResetSercosFaults("CONFIG", mCommErr, 0);
        return mCommErr == 0;
    };

    // 3. Stage 1: velocity limits from the maximum speed.
    const double vospd = n * 1.2;
    write("VLIM=" + vbrt::Str(n),
          "Velocity Limit (VLIM) was changed from " + oVlim + " to" + vbrt::Str(n) + ".");
    write("VOSPD=" + vbrt::Str(vospd),
          "Velocity Overspeed Limit (VOSPD) was changed from " + oVospd + " to" + vbrt::Str(vospd) + ".");
    write("VSCALE=" + vbrt::Str(n),
          "Velocity Scale Factor (VSCALE) was changed from " + oVscale + " to" + vbrt::Str(n) + ".");
    ok = configure();

    // 4. Stage 2: the output 1 reset level.
    if (!ok) {
        write("O1RST=8000", "O1 Reset Level (O1RST) was changed from " + oO1rst + " to 8000.");
        ok = configure();
    }

    // 5. Stage 3: acceleration and deceleration in tenths of the old values, which must
    // have been read (a failed read would scale 0).
    bool stage3 = read[3] && read[4];
    if (!ok && stage3) {
        for (int k = 9; k >= 1 && !ok && !run.lineGone(); --k) {
            Spin();
            double f = k / 10.0;
            auto a = vbrt::tryCLng(vbrt::Val(oAcc) * f).value_or(0);
            auto d = vbrt::tryCLng(vbrt::Val(oDec) * f).value_or(0);
            write("ACC=" + vbrt::Str(a), "");
            write("DEC=" + vbrt::Str(d), "");
            if (configure()) {
                ok = true;
                R += "Acceleration (ACC) was changed from " + oAcc + " to" + vbrt::Str(a) + "." + cr;
                R += "Deceleration (DEC) was changed from " + oDec + " to" + vbrt::Str(d) + "." + cr;
            }
        }
    }

    // 6. The report.
    if (run.lineGone()) return;
    std::string first = ok ? "The drive has been successfully configured."
                           : "TUNEDECK was not able to successfully configure the drive.";
    std::string during = ok ? "While configuring the drive, " : "While attempting to configure the drive, ";
    std::string msg = first + cr + cr + during + "TUNEDECK changed the values of the following variables:" +
                      cr + cr + R + cr + tail;
    if (!ok && !stage3)
        msg += cr + cr + "Acceleration (ACC) and Deceleration (DEC) were not lowered: their present "
                         "values could not be read.";
    dlg::messageBox(msg, dlg::Buttons::OK, dlg::Icon::None, "Drive Configuration Results");
}

} // namespace tunedeck::configurator::motor
