// Page 4 of the velocity screen: the advanced pole-placement vectors, shown as read-only
// lists of their elements, read from the drive (or the demo vectors off-line) and written
// back by "Send Design" with the offer to REFRESH the drive's algorithm.
#include "loops/frmVelocity.h"

#include "comm/comm_library.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "loops/pole_vectors.h"
#include "platform/dialogs.h"

#include <QEvent>

#include <string>
#include <vector>

namespace tunedeck::configurator {

namespace {

// The vector lists take no typing: keys neither type nor move the selection.
class NoKeys : public QObject {
public:
    using QObject::QObject;
    // Returning true stops Qt from passing the key on to the list; all other events return false,
    // so the mouse can still open a list and look through it.
    bool eventFilter(QObject*, QEvent* e) override {
        return e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
    }
};

// Ties a list control of the form to the number of elements its vector must have.
struct VectorList {
    kit::ComboBox* frmVelocity::* list;
    int elements;
};

// The order matters: kDemoVectors has its rows in the same order, and LoadPolePlacementVectors
// finds a list by the position of its name, with VFI at index 4.
const VectorList kLists[] = {{&frmVelocity::cboR, 6}, {&frmVelocity::cboD, 6}, {&frmVelocity::cboH, 8},
                             {&frmVelocity::cboF, 7}, {&frmVelocity::cboVFI, 7}};

// Row k fills kLists[k] and holds as many elements as that entry asks for: 6, 6, 8, 7 and 7.
const std::vector<std::string> kDemoVectors[] = {
    {"-16511", "11131", "-2812", "0", "0", "13"},
    {"3382", "32", "0", "0", "0", "0"},
    {"1438948262", "28", "-1352196633", "28", "0", "0", "0", "0"},
    {"14262", "282", "-135", "4", "550", "5580", "7"},
    {"1", "0", "0", "0", "0", "0", "0"},
};

std::vector<std::string> itemsOf(const kit::ComboBox& list) {
    std::vector<std::string> items;
    for (int k = 0; k < list.listCount(); ++k) items.push_back(list.list(k).toStdString());
    return items;
}

} // namespace

// To be called once for each form, since a second call would connect the buttons again and one
// click would then load or send twice. The filter is a child of the form and goes with it.
void frmVelocity::wireVectorPage() {
    auto* filter = new NoKeys(this);
    for (const auto& l : kLists) {
        kit::ComboBox* list = this->*l.list;
        list->installEventFilter(filter);
        kit::fitTexts(*list, {QStringLiteral("-1352196633 0")});
    }
    connect(pbtLoadRDH, &QAbstractButton::clicked, this, [this] { pbtLoadRDH_Click(); });
    connect(pbtSendDesign, &QAbstractButton::clicked, this, [this] { pbtSendDesign_Click(); });
}

void frmVelocity::fillVectorList(kit::ComboBox& list, const std::vector<std::string>& items) {
    list.clearList();
    for (const auto& item : items) list.addEntry(QString::fromStdString(item));
    list.setListIndex(0);
}

// Leaves one entry in each list. A count of 1 is neither 6 nor 8, so pbtSendDesign_Click refuses
// to send until vectors have been loaded again.
void frmVelocity::ClearPolePlacementVectors() {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    for (const auto& l : kLists) fillVectorList(*(this->*l.list), {"<none>"});
}

// On-line, reads every vector before it touches a list, so a read that fails halfway clears all
// lists and never leaves new vectors beside old ones.
void frmVelocity::LoadPolePlacementVectors() {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        for (size_t k = 0; k < std::size(kLists); ++k) fillVectorList(*(this->*kLists[k].list), kDemoVectors[k]);
        return;
    }
    const bool older = g.gAmplifierType == 1;
    std::vector<std::string> names = older ? std::vector<std::string>{"R", "D", "H"}
                                           : std::vector<std::string>{"VR", "VD", "VH"};
    // The names grow with the firmware: 300 reads VR, VD and VH, 315 adds VF, and 320 adds VFI as
    // well.
    if (!older && g.gFirmwareVersion >= 310) names.push_back("VF");
    if (!older && g.gFirmwareVersion >= 320) names.push_back("VFI");
    std::vector<std::string> replies;
    for (const auto& name : names) {
        std::string reply;
        int16_t err = 0;
        CommLibrary::GetValue(std::string(name), reply, err, 0);
        if (err != 0) {
            ClearPolePlacementVectors();
            return;
        }
        replies.push_back(reply);
    }
    // Taken only after the last read, so the form counts as setting its controls just while the
    // lists are filled.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    for (size_t k = 0; k < replies.size(); ++k) {
        // VFI fills the last list also when VF was not read before it.
        const size_t target = names[k] == "VFI" ? 4 : k;
        fillVectorList(*(this->*kLists[target].list), loops::SplitVector(replies[k], kLists[target].elements));
    }
}

void frmVelocity::pbtLoadRDH_Click() { LoadPolePlacementVectors(); }

void frmVelocity::pbtSendDesign_Click() {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine) return;
    if (cboR->listCount() != 6 || cboD->listCount() != 6 || cboH->listCount() != 8) {
        dialogs::messageBox("Error -- Wrong number of vectors", dialogs::Buttons::OK, dialogs::Icon::Exclamation,
                            "Send Design");
        return;
    }
    using loops::VectorForm;
    const bool older = g.gAmplifierType == 1;
    // Amplifier type 1 is tested first, so it gets the blank-separated form whatever the
    // controller type is.
    const VectorForm form = older ? VectorForm::Blanks
                            : g.gControllerType == kVlscAxis ? VectorForm::VlscBrackets
                                                             : VectorForm::Commas;
    // All four texts are built from the lists before the first is sent; the same texts are then
    // shown in the question.
    const std::string assignments[] = {
        loops::VectorAssignment(form, older ? "R" : "VR", itemsOf(*cboR), 6),
        loops::VectorAssignment(form, older ? "D" : "VD", itemsOf(*cboD), 6),
        loops::VectorAssignment(form, older ? "H" : "VH", itemsOf(*cboH), 8),
        loops::VectorAssignment(form, "VFI", itemsOf(*cboVFI), 7),
    };
    std::string text = "Would you like to REFRESH the pole-placement algorithm?" + g.gCr +
                       "The following polynomials were set:" + g.gCr;
    // A line gone is said once; nothing more is sent or asked then.
    CommLibrary::LineRun run;
    for (const auto& a : assignments) {
        int16_t err = 0;
        CommLibrary::SendCommand(std::string(a), err, 1);
        if (run.lineGone()) return;
        text += "   " + a;
    }
    // The vectors are already in the drive's hands here: answering No skips the REFRESH and takes
    // nothing back.
    if (dialogs::messageBox(text, dialogs::Buttons::YesNo, dialogs::Icon::Question, "Refresh Drive") !=
        dialogs::Result::Yes)
        return;
    int16_t err = 0;
    // A SERCOS drive is refreshed by writing an IDN, any other by the REFRESH command.
    if (g.gControllerType == kSercosDrive)
        CommLibrary::SetIDNValue(32873, 7, 3, err, 1);
    else
        CommLibrary::SendCommand("REFRESH", err, 1);
}

void frmVelocity::showVectorPage() {
    auto& g = ctx_.g;
    // Type 1 and firmware below 210 share the plain titles. The VFI frame has a test of its own:
    // at 315 the VF frame shows and the VFI frame does not.
    const bool plain = g.gAmplifierType == 1 || g.gFirmwareVersion < 210;
    fraVD->setTitle(plain ? QStringLiteral("1/(1+D)") : QStringLiteral("1/(1+VD)"));
    fraVH->setTitle(plain ? QStringLiteral("H") : QStringLiteral("VH"));
    fraVR->setTitle(plain ? QStringLiteral("R") : QStringLiteral("VR"));
    fraVF->setVisible(!plain);
    fraVFI->setVisible(g.gAmplifierType != 1 && g.gFirmwareVersion >= 320);
}

} // namespace tunedeck::configurator
