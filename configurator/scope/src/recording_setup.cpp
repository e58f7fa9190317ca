/*
 * Holds the lists of choices for a recording and for the control mode, and turns a filled-in
 * choice into what the drive is sent. Controller type 0 takes the serial lists, which grow with
 * the firmware number; other types have fixed ones. A RecordChoice becomes either serial command
 * texts or an ordered set of parameter writes. The remaining functions convert between sample time
 * and gap, and turn replies into channel names, lamps and percentages.
 */
#include "scope/recording_setup.h"

#include <algorithm>
#include <cmath>

#include "platform/vbrt.h"

namespace tunedeck::scope {
namespace vb = tunedeck::vbrt;

namespace {

// The position in this table is the number by which a controller reports a channel (see
// sercosChannelName), so entries must keep their places: 0 is "IA", 3 is "PRD", 18 is "PFB".
const std::vector<std::string> kControllerChannels = {
    "IA",  "IC",  "V",   "PRD",   "ICMD", "VCMD", "I",       "ANIN", "IN1", "IN2",
    "IN3", "INPOS", "PE", "PEXT", "VEXT", "STOPPED", "01",   "PCMD", "PFB"};
const std::vector<std::string> kSerialBase = {"ICMD", "IA", "IC", "I", "V", "VCMD", "PRD"};
const std::vector<std::string> kSerial320 = {"ANIN",    "IN1",  "IN2", "IN3", "01",   "INPOS",
                                             "STOPPED", "PCMD", "PFB", "PE",  "VEXT", "PEXT"};

}  // namespace

ChannelLists channelLists(int controllerType, float firmware) {
    ChannelLists l;
    if (controllerType != 0) {
        l.a = kControllerChannels;
        l.bc = kControllerChannels;
        l.bc.push_back("NONE");
        return l;
    }
    l.a = kSerialBase;
    l.bc = kSerialBase;
    l.bc.push_back("NONE");
    if (firmware >= 320) {
        l.a.insert(l.a.end(), kSerial320.begin(), kSerial320.end());
        l.bc.insert(l.bc.end(), kSerial320.begin(), kSerial320.end());
        l.bc.push_back("NONE");
    }
    if (firmware >= 340) l.a.push_back("PRB");
    return l;
}

std::vector<std::string> triggerList(int controllerType, float firmware) {
    if (controllerType != 0)
        return {"PRD", "IA", "IC", "V", "ICMD", "VCMD", "Immediate", "PCMD", "PFB"};
    // triggerKind and buildSerialRECTRIG compare these texts letter for letter, so a reworded
    // entry must be changed there too. Positions depend on the firmware: counted from 0,
    // "Immediate" is entry 6 below 320 and entry 8 from 320 on.
    std::vector<std::string> t = {"V", "VCMD", "PRD", "ICMD", "IA", "IC"};
    if (firmware >= 320) t.insert(t.end(), {"PCMD", "PFB"});
    t.insert(t.end(), {"Immediate", "Remote Enable", "CW Limit Switch", "CCW Limit Switch"});
    if (firmware >= 320) t.insert(t.end(), {"IN1", "IN2", "IN3", "O1"});
    return t;
}

const std::vector<std::string>& samplesList() {
    static const std::vector<std::string> l = {"1024", "512", "256", "128", "64", "32", "16"};
    return l;
}

const std::vector<std::string>& preTriggerList() {
    static const std::vector<std::string> l = {"0",  "1",  "2",   "4",   "8",   "16",
                                               "32", "64", "128", "256", "512", "1024"};
    return l;
}

std::vector<std::pair<std::string, int>> compModeList(int amplifierType) {
    std::vector<std::pair<std::string, int>> l = {{"PI Control", 0}, {"PDFF Control", 1}};
    if (amplifierType == 1) {
        l.push_back({"Standard Pole Placement", 2});
    } else {
        // The number identifies the mode, not the position: the entry with 4 stands before the one
        // with 3.
        l.push_back({"Standard Pole Placement-Low Frequency", 2});
        l.push_back({"Standard Pole Placement-Hi Frequency", 4});
    }
    l.push_back({"Advanced Pole Placement", 3});
    return l;
}

SetupDefaults setupDefaults(int controllerType) {
    if (controllerType != 0) return {5, 2, 18, 5, 0, 1, 0, 0};
    return {5, 4, 3, 0, 0, 1, 0, 0};
}

std::optional<std::string> sercosChannelName(long index) {
    if (index < 0 || index >= static_cast<long>(kControllerChannels.size())) return std::nullopt;
    return kControllerChannels[static_cast<size_t>(index)];
}

TriggerKind triggerKind(std::string_view t) {
    if (t == "Immediate") return TriggerKind::Immediate;
    for (std::string_view v : {"V", "VCMD", "PRD", "ICMD", "IA", "IC", "PCMD", "PFB"})
        if (t == v) return TriggerKind::Variable;
    for (std::string_view v : {"Remote Enable", "CW Limit Switch", "CCW Limit Switch", "IN1",
                               "IN2", "IN3", "O1"})
        if (t == v) return TriggerKind::State;
    return TriggerKind::Other;
}

// ---------------------------------------------------------------------------------------

std::optional<RateEntry> applyRateText(std::string_view rateText) {
    // A text that only starts with a number ("3x0") or holds none is no sample time: read
    // by its leading number it would record at 3 s or at the shortest time unasked.
    const auto typed = vb::TypedNumber(rateText);
    if (!typed) return std::nullopt;
    // The gap counts steps of 0.5 ms: 0.0013 s is 2.6 steps, which rounds to 3 and gives a rate of
    // 0.0015 s.
    double gap = vb::RoundHalfEven(*typed * 2000);
    float rate = static_cast<float>(gap * 0.0005);
    // The negated test also catches a rate that is not a number, along with zero and negative
    // entries.
    if (!(rate >= 0.0005f)) rate = 0.0005f;
    if (rate > 5.0f) rate = 5.0f;
    RateEntry e;
    e.text = vb::FormatSingle(rate, "####0.0000");
    // The gap is read back from the formatted text, so the time shown and the gap agree. It lies
    // between 1 and 10000.
    e.gap = static_cast<int>(vb::RoundHalfEven(vb::Val(e.text) * 2000));
    return e;
}

std::string rateTextFromGap(int gap) {
    return vb::FormatSingle(static_cast<float>(gap * 0.0005), "####0.0000");
}

std::optional<int> gapOfRateText(std::string_view rateText) {
    const auto typed = vb::TypedNumber(rateText);
    if (!typed) return std::nullopt;
    // Unlike applyRateText, this does not hold the time between 0.0005 and 5 s: "6" gives 12000
    // here and 10000 there.
    auto g = vb::tryCInt(*typed * 2000);
    if (!g) return std::nullopt;
    return *g;
}

std::string totalTimeText(std::string_view samplesText, std::string_view rateText) {
    return vb::Format(vb::Val(samplesText) * vb::Val(rateText), "####0.000");
}

// ---------------------------------------------------------------------------------------

std::string serialChannelName(std::string_view entry) {
    // The lists show output 1 as "01"; the drive knows it as O1.
    if (entry == "01") return "O1";
    return std::string(entry);
}

// Each name has a quote before it and none after, and NONE on B or C leaves that channel out. Gap
// 2, 1024 samples, ICMD on A, 01 on B and NONE on C give: RECORD 2 1024 "ICMD "O1
std::string buildSerialRECORD(const RecordChoice& c) {
    std::string s = "RECORD " + std::to_string(c.gap) + " " + c.samples;
    s += " \"" + serialChannelName(c.chanA);
    if (c.chanB != "NONE") s += " \"" + serialChannelName(c.chanB);
    if (c.chanC != "NONE") s += " \"" + serialChannelName(c.chanC);
    return s;
}

std::string buildSerialRECTRIG(const RecordChoice& c) {
    static const std::pair<std::string_view, std::string_view> kKeywords[] = {
        {"Immediate", "IMM"}, {"Remote Enable", "RMT"}, {"CW Limit Switch", "CW"},
        {"CCW Limit Switch", "CCW"}, {"IN1", "IN1"}, {"IN2", "IN2"}, {"IN3", "IN3"},
        {"O1", "O1"}};
    // A trigger in the table sends 0 in place of a level and takes its last figure from stateZero:
    // CW Limit Switch with preTrig 128 and stateZero off gives RECTRIG "CW 0 128 1. Others send
    // their level and take the last figure from dirGreater: V at 500 with it set gives RECTRIG "V
    // 500 128 1.
    for (const auto& [text, keyword] : kKeywords)
        if (c.trigger == text)
            return "RECTRIG \"" + std::string(keyword) + " 0 " + c.preTrig +
                   (c.stateZero ? " 0" : " 1");
    return "RECTRIG \"" + c.trigger + " " + c.trigLevel + " " + c.preTrig +
           (c.dirGreater ? " 1" : " 0");
}

std::optional<int> lampState(std::string_view reply) {
    // Val reads a text without a number as 0, which would pass for a lamp that is off, so
    // UpdateRecordStatus checks the reply with replyWhole first.
    auto k = vb::tryCInt(vb::Val(reply));
    if (k && (*k == 0 || *k == 1)) return *k;
    return std::nullopt;
}

Lamps sercosLamps(int32_t status) {
    if (sercosRecordActive(status)) return {false, true, false};
    return {true, false, (status & 1) != 0};
}

std::vector<IdnWrite> sercosArmingWrites(const RecordChoice& c) {
    auto lng = [](double v) -> std::optional<int32_t> { return vb::tryCLng(v); };
    // The typed values only as whole numbers: a rate or level that is no number is not
    // written at all, so the drive keeps its own rather than the number the text starts with
    // or 0. (A trigger on a variable never gets here with such a level; with any other
    // trigger the drive does not use it.) The sample and pre-trigger counts come from lists.
    auto typed = [&](const std::string& text) -> std::optional<int32_t> {
        const auto v = vb::TypedNumber(text);
        return v ? lng(*v) : std::nullopt;
    };
    auto typedRate = [&](const std::string& text) -> std::optional<int32_t> {
        const auto v = vb::TypedNumber(text);
        // Seconds become microseconds: "0.0005" is written as 500. sercosRecordingText relies on
        // the same unit when it works out the row times.
        return v ? lng(*v * 1000000) : std::nullopt;
    };
    return {
        {kIdnGap, typedRate(c.rateText)},
        {kIdnSamples, lng(vb::Val(c.samples))},
        {kIdnChanA, c.chanAIndex},
        {kIdnChanB, c.chanBIndex},
        {kIdnChanC, c.chanCIndex},
        {kIdnTrigger, c.triggerIndex},
        {kIdnTrigLevel, typed(c.trigLevel)},
        {kIdnTrigDir, c.dirGreater ? 1 : 0},
        {kIdnPreTrig, lng(vb::Val(c.preTrig))},
    };
}

int progressPercent(double done, double total) {
    // A total of zero, below zero or not a number counts as finished, which also keeps the
    // division below from running on it.
    if (!(total > 0)) return 100;
    // 480 of 2048 is 23.4 and gives 23; 1056 of 1024 comes to 103 and is cut to 100.
    double p = vb::RoundHalfEven(done / total * 100);
    return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

}  // namespace tunedeck::scope
