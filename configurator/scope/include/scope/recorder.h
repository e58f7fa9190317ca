// The drive's recorder as the scope drives it through the communication layer: arming, the
// three record lamps, the active-record test, and the fetch of a finished recording into
// gRecordingText. Serial drives speak RECORD / RECTRIG / RECRDY / RECING / RECDONE / GET;
// SERCOS drives and VLSC axes the recorder parameters 32957 to 32969 and procedure 32966.
//
// No window here: the screen shows the lamps and the progress this object reports, and puts
// the busy pointer up around the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "comm/globals.h"
#include "scope/recording_setup.h"

namespace tunedeck::scope {

class Recorder {
public:
    explicit Recorder(configurator::Globals& g) : g_(g) {}

    // The lamps as last refreshed (all unlit at first).
    Lamps lamps{false, false, false};
    // Called after each lamp refresh that changed a lamp.
    std::function<void()> onLamps;
    // The progress frame: percent 0..100, or -1 when the frame is hidden again.
    std::function<void(int percent)> onProgress;
    // Attempts of one block read before the fetch gives up.
    int blockAttempts = 3;
    // The sample count of the last rebuilt recording.
    int32_t sampleCount = 0;

    // Lamp refresh, from RECRDY / RECING / RECDONE or the record status word. On-line only.
    void UpdateRecordStatus();

    // Serial arming: RECORD, then RECTRIG (errors shown). False when the drive refused it.
    bool SendSerialRecord(const RecordChoice& c);
    bool SendSerialRectrig(const RecordChoice& c);
    // SERCOS arming: cancel 32966, the set-up parameters, start 32966 (every step's errors
    // shown, every step tried).
    void ExecuteSercosRecord(const RecordChoice& c);

    // Is a record pending (armed or running)? nullopt when the read failed. moveRecord picks
    // Move-Record's reads (IDN 32967 without boxes also on a VLSC axis).
    std::optional<bool> RecordPending(bool moveRecord);
    // Cancels the pending record: procedure 32966, or RECOFF (errors shown). False on failure.
    bool CancelPendingRecord();

    // The fetches: replace gRecordingText with the drive's recording.
    void GetSerialRecording();
    void GetSercosRecording();

private:
    void setLamps(const Lamps& l);
    void progress(int percent) {
        if (onProgress) onProgress(percent);
    }
    void fetchError();
    configurator::Globals& g_;
};

}  // namespace tunedeck::scope
