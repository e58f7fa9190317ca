// The recording set-up of the PC scope without any window: the channel and trigger lists by
// device kind and firmware, the sample-time entry, the total time, and the two recorder
// vocabularies built from the set-up (the serial drive's RECORD and RECTRIG texts, the
// SERCOS recorder parameters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tunedeck::scope {

// ---------------------------------------------------------------------------------------
// Lists

struct ChannelLists {
    std::vector<std::string> a;   // channel A and the Bode In list
    std::vector<std::string> bc;  // channels B and C and the Bode Out and Aux lists
};

// controllerType: 0 serial drive, 1 SERCOS drive behind a controller, 2 VLSC axis.
// firmware: the version x 100 (3.20 is 320).
ChannelLists channelLists(int controllerType, float firmware);
std::vector<std::string> triggerList(int controllerType, float firmware);
const std::vector<std::string>& samplesList();    // "1024" ... "16"
const std::vector<std::string>& preTriggerList(); // "0", "1", "2", "4" ... "1024"
// The compensation modes with their COMPMODE values, by amplifier type.
std::vector<std::pair<std::string, int>> compModeList(int amplifierType);

struct SetupDefaults {
    int chanA, chanB, chanC, trigger, samples, samples2, preTrig, compMode;
};
SetupDefaults setupDefaults(int controllerType);

// Channel names of the SERCOS recorder by the index the drive holds (0..18); none beyond.
std::optional<std::string> sercosChannelName(long index);

enum class TriggerKind { Immediate, Variable, State, Other };
TriggerKind triggerKind(std::string_view triggerText);

// ---------------------------------------------------------------------------------------
// Sample time

// The rate text applied with Enter: the gap in 0.5 ms units (1..10000) and the text shown,
// "####0.0000"; nothing when the text is no number (blanks around it and an exponent allowed).
struct RateEntry {
    int gap;
    std::string text;
};
std::optional<RateEntry> applyRateText(std::string_view rateText);
// The rate text for a scroll-bar value (gap x 0.0005, "####0.0000").
std::string rateTextFromGap(int gap);
// The gap a rate text stands for (its number x 2000, halves to even), as the scroll bar
// compares it; nullopt when it is no number or does not fit 16 bits.
std::optional<int> gapOfRateText(std::string_view rateText);
// "####0.000" of samples x rate.
std::string totalTimeText(std::string_view samplesText, std::string_view rateText);

// ---------------------------------------------------------------------------------------
// Serial drive recorder

// The page's choices as the builders read them.
struct RecordChoice {
    int gap = 2;                // hsbRate value
    std::string rateText = ".001";
    std::string samples = "1024";
    std::string chanA, chanB, chanC;
    int chanAIndex = 0, chanBIndex = 0, chanCIndex = 0;
    std::string trigger;        // cboTrigger text
    int triggerIndex = 0;
    std::string trigLevel = "100";
    std::string preTrig = "0";
    bool dirGreater = true;     // optDir(0) ">" chosen
    bool stateZero = false;     // optTrig(0) "0" chosen
};

// The drive's own name of a channel entry: the list's "01" is the drive's output O1.
std::string serialChannelName(std::string_view entry);
std::string buildSerialRECORD(const RecordChoice& c);
std::string buildSerialRECTRIG(const RecordChoice& c);

// A lamp reply: 0 unlit, 1 lit, nullopt leaves the lamp as it is.
std::optional<int> lampState(std::string_view reply);

struct Lamps {
    bool ready, recording, done;
};
// The three lamps from the SERCOS record status word.
Lamps sercosLamps(int32_t status);
// A record is active (either bit of &H40 / &H80).
inline bool sercosRecordActive(int32_t status) { return (status & 0xC0) != 0; }

// ---------------------------------------------------------------------------------------
// SERCOS drive recorder

inline constexpr int kIdnGap = 32957, kIdnSamples = 32958, kIdnChanA = 32959,
                     kIdnChanB = 32960, kIdnChanC = 32961, kIdnTrigger = 32962,
                     kIdnTrigLevel = 32963, kIdnTrigDir = 32964, kIdnPreTrig = 32965,
                     kIdnRecordProc = 32966, kIdnStatus = 32967, kIdnReadIndex = 32968,
                     kIdnBlock = 32969;

struct IdnWrite {
    int idn;
    std::optional<int32_t> value;  // nullopt: the text is no number or does not fit 32 bits
                                   // (that write is left out)
};
// The parameter writes of the arming, in their order (32957 to 32965).
std::vector<IdnWrite> sercosArmingWrites(const RecordChoice& c);

// Progress in percent (0..100), rounded.
int progressPercent(double done, double total);

}  // namespace tunedeck::scope
