/*
 * Arms a recording in the drive, follows its state through three lamps and fetches the finished
 * samples as text. A serial drive is worked with commands and reply lines, other controllers
 * through numbered parameters and a procedure that is started and cancelled. Helper functions
 * build the commands and read the replies; the methods here do the talking and keep the outcome in
 * lamps, sampleCount and the shared gRecordingText. Both fetches put the finished text there only
 * at the end, so one that fails on the way can leave raw lines or a bare header.
 */
#include "scope/recorder.h"

#include <vector>

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "scope/recording_text.h"

namespace tunedeck::scope {
namespace vb = tunedeck::vbrt;
namespace dlg = tunedeck::dialogs;
namespace CL = configurator::CommLibrary;
namespace TD = configurator::TD3Routines;
using configurator::kOnLine;
using configurator::kSerialDrive;
using configurator::kVlscAxis;

namespace {

// A drive's reply as a whole number in 32 bits; nothing when it is no number a drive variable
// holds ("abc", "12abc", "99999999999999999999"): such a reply is a failed read.
std::optional<int32_t> replyWhole(const std::string& reply) {
    const auto v = configurator::CommReplies::ParseVariableValue(vb::TrimAtNul(reply));
    return v ? vb::tryCLng(*v) : std::nullopt;
}
constexpr int16_t kShow = 1, kQuiet = 0, kElement = 7;

const std::string kNoData = "There is no recorded data in the drive that can be retrieved.\r\r"
                            "You must first record data before playing it back.";
}  // namespace

// The new lamps are stored before onLamps runs, so a handler that reads them sees the new state.
// Polling a drive whose state has not changed raises no call.
void Recorder::setLamps(const Lamps& l) {
    const bool changed =
        l.ready != lamps.ready || l.recording != lamps.recording || l.done != lamps.done;
    lamps = l;
    if (changed && onLamps) onLamps();
}

void Recorder::fetchError() {
    dlg::messageBox("There has been an error receiving the plot data.\rPlease save this plot "
                    "data to a file for analysis.",
                    dlg::Buttons::OK, dlg::Icon::Critical, "Get Plot Data");
}

// ---------------------------------------------------------------------------------------

void Recorder::UpdateRecordStatus() {
    if (g_.gCommMode != kOnLine) return;
    if (g_.gControllerType != kSerialDrive) {
        std::string text;
        int16_t err = 0;
        CL::GetIDNValue(kIdnStatus, kElement, text, err, kQuiet);
        if (err != 0) return;
        auto s = replyWhole(text);
        if (!s) return;
        setLamps(sercosLamps(*s));
        return;
    }
    Lamps l = lamps;
    bool* targets[] = {&l.ready, &l.recording, &l.done};
    const char* names[] = {"RECRDY", "RECING", "RECDONE"};
    for (int i = 0; i < 3; ++i) {
        std::string value;
        int16_t err = 0;
        CL::GetValue(names[i], value, err, kQuiet);
        // A failed read, or a reply that is no number, ends the pass: the later lamps keep
        // their pictures.
        if (err != 0 || !replyWhole(value)) break;
        // A number other than 0 or 1, such as 2, leaves this lamp as it was but does not end the
        // pass.
        if (auto k = lampState(value)) *targets[i] = *k == 1;
    }
    setLamps(l);
}

bool Recorder::SendSerialRecord(const RecordChoice& c) {
    int16_t err = 0;
    CL::SendCommand(buildSerialRECORD(c), err, kShow);
    return err == 0;
}

bool Recorder::SendSerialRectrig(const RecordChoice& c) {
    int16_t err = 0;
    CL::SendCommand(buildSerialRECTRIG(c), err, kShow);
    if (err != 0) return false;
    // A new record is armed: a Done lamp left lit by the previous one no longer holds.
    setLamps({lamps.ready, lamps.recording, false});
    return true;
}

// The procedure is cancelled before its parameters are written, and started last so that it runs
// with the new set-up. A step that fails does not hold back the next, and the Done lamp goes out
// in either case.
void Recorder::ExecuteSercosRecord(const RecordChoice& c) {
    int16_t err = 0;
    TD::CancelSercosProcedure(kIdnRecordProc, err, kShow);
    for (const IdnWrite& w : sercosArmingWrites(c)) {
        if (!w.value) continue;  // a text that does not fit: that step fails, the next goes on
        err = 0;
        CL::SetIDNValue(w.idn, kElement, *w.value, err, kShow);
    }
    err = 0;
    TD::StartSercosProcedure(kIdnRecordProc, buildSerialRECORD(c), err, kShow);
    setLamps({lamps.ready, lamps.recording, false});
}

// Tells whether a record is still under way. nullopt means that the drive could not be read or
// gave no number, and callers must keep that apart from false. With moveRecord a kVlscAxis
// controller is asked through the status parameter instead of its Recording variable.
std::optional<bool> Recorder::RecordPending(bool moveRecord) {
    int16_t err = 0;
    std::string value;
    if (g_.gControllerType == kSerialDrive) {
        CL::GetValue("RECRDY", value, err, kShow);
        const auto ready = err == 0 ? replyWhole(value) : std::nullopt;
        if (!ready) return std::nullopt;
        return *ready == 0;
    }
    if (g_.gControllerType == kVlscAxis && !moveRecord) {
        CL::GetValue("Recording", value, err, kShow);
        const auto recording = err == 0 ? replyWhole(value) : std::nullopt;
        if (!recording) return std::nullopt;
        return *recording != 0;
    }
    CL::GetIDNValue(kIdnStatus, kElement, value, err, moveRecord ? kQuiet : kShow);
    if (err != 0) return std::nullopt;
    const auto s = replyWhole(value);
    if (!s) return std::nullopt;
    return sercosRecordActive(*s);
}

bool Recorder::CancelPendingRecord() {
    int16_t err = 0;
    if (g_.gControllerType != kSerialDrive)
        TD::CancelSercosProcedure(kIdnRecordProc, err, kShow);
    else
        CL::SendCommand("RECOFF", err, kShow);
    return err == 0;
}

// ---------------------------------------------------------------------------------------

void Recorder::GetSerialRecording() {
    if (g_.gCommMode != kOnLine) return;
    // A line gone in mid-download is said once, not once per line.
    CL::LineRun run;
    g_.gRecordingText.clear();
    // The destructor reports progress(-1) on every way out, so none of the returns below has to
    // signal the end itself.
    struct Cleanup {
        Recorder* r;
        ~Cleanup() { r->progress(-1); }
    } cleanup{this};

    int16_t err = 0;
    CL::SendCommandNoPrompt("GET", err, kShow);
    if (err != 0) return;

    std::vector<std::string> lines;
    // Three lines are stored whatever err says, so lines[1] below exists even after a failed read.
    for (int i = 0; i < 3; ++i) {
        std::string line;
        err = 0;
        CL::SerialLineInput(line, 4, err, kShow);
        lines.push_back(line);
        g_.gRecordingText += line + "\r\n";
    }
    double divisor = 1;
    {
        // The second line starts with the announced number of rows: "1024,2" gives a divisor of
        // 1024. Zero, or a count that does not fit, leaves it at 1.
        const std::string& l2 = lines[1];
        auto d = vb::tryCLng(vb::Val(l2.substr(0, l2.find(','))));
        if (d && *d != 0) divisor = *d;
    }
    progress(0);
    int16_t result = 0;
    long count = 0;
    // The announced count serves the percentage only. The loop ends at the first nonzero result,
    // and 2 is the one result that leads on to the rebuild.
    for (;;) {
        std::string line;
        result = 0;
        CL::SerialLineInput(line, 4, result, kShow);
        if (result != 0) break;
        lines.push_back(line);
        g_.gRecordingText += line + "\r\n";
        progress(progressPercent(static_cast<double>(count), divisor));
        ++count;
    }
    if (result != 2) return;  // a line time-out: the lines stay as gathered

    // The rebuild puts a time before each row, (k - 1) * gap / 2000 seconds for row k: with a gap
    // of 2 the rows stand at 0, 0.001 and 0.002. Unless it succeeds, gRecordingText keeps the raw
    // lines, which are then what fetchError asks the user to save.
    SerialRebuild r = rebuildSerialRecording(lines);
    switch (r.result) {
    case SerialRebuild::Result::Incompatible:
        dlg::messageBox("Error - This data is incompatible with the TUNEDECK.", dlg::Buttons::OK,
                        dlg::Icon::Critical, "PC SCOPE");
        return;
    case SerialRebuild::Result::Ok:
        sampleCount = r.samples;
        g_.gRecordingText = std::move(r.text);
        return;
    case SerialRebuild::Result::TooFewRows:
        sampleCount = r.samples;
        fetchError();
        return;
    case SerialRebuild::Result::Invalid:
        fetchError();
        return;
    }
}

void Recorder::GetSercosRecording() {
    if (g_.gCommMode != kOnLine) return;
    struct Cleanup {
        Recorder* r;
        ~Cleanup() { r->progress(-1); }
    } cleanup{this};
    TD::ReadCurrentRatings();

    int16_t err = 0;
    std::string text;
    CL::GetIDNValue(kIdnStatus, kElement, text, err, kShow);
    int32_t status = 0;
    // A status that is no number counts as a failed read.
    const auto read = err == 0 ? replyWhole(text) : std::nullopt;
    if (read) {
        status = *read;
        // Bit 0 stands for finished data and for channel A alike, so without it there is nothing
        // to fetch.
        if ((status & 1) == 0) {
            dlg::messageBox(kNoData, dlg::Buttons::OK, dlg::Icon::Information,
                            "No Recorded Data Available");
            return;
        }
    }
    progress(0);
    g_.gRecordingText.clear();

    // A failed read of the set-up ends the fetch instead of reading the command text as 0.
    auto readValue = [&](int idn, std::string& out) {
        int16_t e = 0;
        CL::GetIDNValue(idn, kElement, out, e, kQuiet);
        return e == 0 && replyWhole(out).has_value();
    };
    std::string samplesText, gapText;
    if (!readValue(kIdnSamples, samplesText) || !readValue(kIdnGap, gapText)) {
        fetchError();
        return;
    }
    struct Channel {
        bool marked;
        int idn;
        int32_t start;
        SercosChannel data;
        std::string blocks;
    };
    // Bits 0 to 2 of the status mark the channels that hold data. Each channel's blocks start 4096
    // indexes after those of the one before.
    Channel channels[3] = {{(status & 1) != 0, kIdnChanA, 0, {}, {}},
                           {(status & 2) != 0, kIdnChanB, 4096, {}, {}},
                           {(status & 4) != 0, kIdnChanC, 8192, {}, {}}};
    int marked = 0;
    for (Channel& c : channels) {
        if (!c.marked) continue;
        ++marked;
        std::string indexText;
        if (!readValue(c.idn, indexText)) {
            fetchError();
            return;
        }
        auto name = sercosChannelName(vb::tryCLng(vb::Val(indexText)).value_or(-1));
        if (!name) {
            fetchError();
            return;
        }
        c.data.name = *name;
    }
    const double total = vb::RoundHalfEven(vb::Val(samplesText) * marked);

    std::vector<std::string> names;
    for (const Channel& c : channels)
        if (c.marked) names.push_back(c.data.name);
    if (names.empty()) names.push_back("");
    g_.gRecordingText = sercosHeader(samplesText, gapText, names);

    long blocks = 0;
    for (int i = 0; i < 3; ++i) {
        Channel& c = channels[i];
        // Channel A is read even when unmarked, which happens only if the status could not be
        // read. total is 0 then, so a block with data ends in fetchError and an empty one leaves
        // just the header.
        if (i > 0 && !c.marked) continue;
        for (int32_t index = c.start;; index += 48) {
            std::string block;
            bool read = false;
            // The index is written again on each attempt, since the block read itself does not say
            // which block is wanted.
            for (int attempt = 0; attempt < blockAttempts && !read; ++attempt) {
                int16_t e = 0;
                CL::SetIDNValue(kIdnReadIndex, kElement, index, e, kQuiet);
                e = 0;
                CL::GetIDNString(kIdnBlock, kElement, block, e, kQuiet);
                read = e == 0;
            }
            if (!read || (!block.empty() && !(total > 0))) {
                fetchError();
                return;
            }
            if (block.empty()) break;
            c.blocks += block;
            ++blocks;
            // Each block is taken as 48 samples whatever it holds, so the sum can pass the total:
            // 1024 samples need 22 blocks, counted as 1056, and progressPercent holds the figure
            // at 100.
            progress(progressPercent(static_cast<double>(blocks) * 48, total));
        }
    }

    std::vector<SercosChannel> parsed;
    for (Channel& c : channels) {
        if (!c.marked) continue;
        // The blocks are parsed as one joined text: parseSercosBlock takes only numbers followed
        // by a blank, so a number split between two blocks would be lost if each were parsed
        // alone.
        c.data.values = parseSercosBlock(c.blocks);
        parsed.push_back(std::move(c.data));
    }
    auto full = sercosRecordingText(samplesText, gapText, parsed);
    if (!full) {
        fetchError();
        return;
    }
    g_.gRecordingText = std::move(*full);
}

}  // namespace tunedeck::scope
