#include "feedback/frmDirInput.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "context/screen_faces.h"
#include "kit/forms.h"
#include "kit/uiform.h"

#include <QFontMetrics>
#include <QLayout>
#include <QScreen>

namespace tunedeck::configurator {

TravelDirectionSense travelDirectionSense(bool ccwSelected) {
    if (ccwSelected) return {0, "0 0 0"};
    return {1, "1 0 0"};
}

frmDirInput::frmDirInput(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optDIR", optDIR);
    // A fixed single border with only the close button; as an owned dialog it has no
    // task-bar entry of its own.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
}

void frmDirInput::Form_Load() {
    kit::SetFormFonts(*this);
    // "+ Motion is CCW" stands under the words "+ Motion is CW" of the line above it.
    const QString lead = QStringLiteral("Valid Ranges are: ");
    ccwIndent->changeSize(QFontMetrics(Label2->font()).horizontalAdvance(lead), 0, QSizePolicy::Fixed,
                          QSizePolicy::Minimum);
    fraInfo->layout()->invalidate();
    adjustSize();
}

void frmDirInput::showEvent(QShowEvent* event) {
    kit::Screen::showEvent(event);
    // Centred on its owner (on the screen when it has none).
    QRect area;
    if (QWidget* owner = parentWidget())
        area = owner->window()->frameGeometry();
    else if (QScreen* s = screen())
        area = s->availableGeometry();
    if (area.isValid()) {
        QRect r = frameGeometry();
        r.moveCenter(area.center());
        move(r.topLeft());
    }
}

void frmDirInput::cmdOK_Click() {
    const TravelDirectionSense sense = travelDirectionSense(optDIR(0).value());
    // The screens that have a direction pair show the choice first; on the screen that opened
    // the dialog its own handling is held off, so only the assignment below reaches the drive.
    for (ScreenId id : {ids::frmIO, ids::frmPosition})
        if (auto* face = kit::findOpenScreen<TravelDirectionFace>(id.qname()))
            face->selectTravelDirection(sense.index);
    if (ctx_.g.gCommMode == kOnLine) {
        int16_t err = 0;
        // A refusal shows the communication layer's box; the dialog closes all the same.
        CommLibrary::SendCommand("DIR=" + std::string(sense.dir), err, int16_t{1});
    }
    unload();
}

} // namespace tunedeck::configurator
