// The axis property box: a parameter text box bound to a controller axis property of the
// current axis. Enter writes "<axis>.<P>=text" on the axis's controller (errors shown); a
// refused write is read back silently and the reply shown, as a number or as it came. Off-line
// and in demo mode nothing is sent and the text turns black. A box shown as a number sends only
// a number: other text brings the kit's refusal box ("<label> must be a number.", titled with
// the screen's caption), stays grey and selected, and nothing is sent.
#pragma once

#include "kit/parambox.h"
#include "motion/axis_properties.h"

#include <functional>
#include <optional>
#include <string>

namespace tunedeck::configurator::motion {

// The box's Enter runs AxisPropertyEnter with `name`, then `after` (on-line only). `label`
// names the box in a refusal (null: the label the kit finds beside it).
void BindAxisPropertyBox(kit::ParameterBox& box, std::string name, Shown shown, std::function<void()> after = {},
                         const QWidget* label = nullptr);
// The Enter handling itself: `write` is the assignment's name, `readBack` the name read back.
void AxisPropertyEnter(kit::ParameterBox& box, const std::string& write, const std::string& readBack, Shown shown,
                       const QWidget* label = nullptr);
// The reply to "?<axis>.<name>" (errors not shown); nothing when the read failed or off-line.
std::optional<std::string> ReadAxisProperty(const std::string& name);
// The text a reply shows as.
std::string ShownText(const std::string& reply, Shown shown);

} // namespace tunedeck::configurator::motion
