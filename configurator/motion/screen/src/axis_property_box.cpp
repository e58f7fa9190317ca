#include "motion/axis_property_box.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "kit/text.h"
#include "kit/typed_number.h"

namespace tunedeck::configurator::motion {

std::string ShownText(const std::string& reply, Shown shown) {
    return shown == Shown::AsNumber ? AsNumber(reply) : reply;
}

std::optional<std::string> ReadAxisProperty(const std::string& name) {
    if (globals().gCommMode != kOnLine) return std::nullopt;
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetAxisProperty(std::string(name), answer, err, 0);
    if (err != 0) return std::nullopt;
    return answer;
}

void AxisPropertyEnter(kit::ParameterBox& box, const std::string& write, const std::string& readBack, Shown shown,
                       const QWidget* label) {
    int16_t err = 0;
    if (globals().gCommMode == kOnLine) {
        // A property shown as a number takes only a number: a typo or an empty box would set
        // a factor, a limit or a rate nobody typed. The text stays grey for correcting.
        if (shown == Shown::AsNumber && !kit::typedNumber(box.valueBytes())) {
            kit::refuseTyped(box, label, write);
            box.markChanged(true);
            return;
        }
        TD3Routines::SendAxisCommand(write + "=" + box.valueBytes(), err, 1);
        if (err != 0) {
            // A number read back that is no number is a failed read: the typed text stays.
            auto reply = ReadAxisProperty(readBack);
            if (reply && shown == Shown::AsNumber && !CommReplies::ParseVariableValue(*reply)) reply.reset();
            if (reply) {
                box.setValueBytes(ShownText(*reply, shown));
                err = 0;
            }
        }
    }
    box.markChanged(err != 0);
}

void BindAxisPropertyBox(kit::ParameterBox& box, std::string name, Shown shown, std::function<void()> after,
                         const QWidget* label) {
    box.setVariable(name);
    box.Enter = [&box, name, shown, after, label] {
        AxisPropertyEnter(box, name, name, shown, label);
        if (after && globals().gCommMode == kOnLine) after();
    };
}

} // namespace tunedeck::configurator::motion
