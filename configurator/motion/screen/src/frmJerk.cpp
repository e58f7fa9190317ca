/*
 * Shows and edits an axis's jerk and maximum jerk. Each box is bound to its axis property, filled
 * by a read at load, and set to 1000 by its own Default button.
 */
#include "motion/frmJerk.h"

#include "kit/forms.h"
#include "kit/typed_number.h"
#include "motion/axis_property_box.h"

namespace tunedeck::configurator {

frmJerk::frmJerk(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    // The load reads the maximum as "jmax"; writes and read-backs name it "jerkmax".
    motion::BindAxisPropertyBox(*txtAxisJerk, "jerk", motion::Shown::AsNumber, {}, Label26);
    motion::BindAxisPropertyBox(*txtAxisJerkMaximum, "jerkmax", motion::Shown::AsNumber, {}, Label28);
    pbtAxisJerkDefault->Click = [this] { pbtAxisJerkDefault_Click(); };
    pbtAxisJerkMaximumDefault->Click = [this] { pbtAxisJerkMaximumDefault_Click(); };
}

void frmJerk::Form_Load() {
    kit::SetFormFonts(*this);
    // Off line nothing is read and the boxes keep what they hold. On line the two reads stand
    // apart: one that yields no value leaves its box alone and does not stop the other.
    if (ctx_.g.gCommMode != kOnLine) return;
    if (auto v = motion::ReadAxisProperty("jerk")) txtAxisJerk->setValueBytes(motion::AsNumber(*v));
    if (auto v = motion::ReadAxisProperty("jmax")) txtAxisJerkMaximum->setValueBytes(motion::AsNumber(*v));
}

void frmJerk::pbtAxisJerkDefault_Click() { txtAxisJerk->applyDefault(QStringLiteral("1000")); }
void frmJerk::pbtAxisJerkMaximumDefault_Click() { txtAxisJerkMaximum->applyDefault(QStringLiteral("1000")); }

} // namespace tunedeck::configurator
