// The main window's form: every control carries its name, every text the window puts into a
// control fits it in every layout and mode, and a layout change leaves no stale size.
// With TUNEDECK_GRAB_DIR set, each layout is also saved there as a picture to look at.
#include "kit/uiform.h"
#include "layout_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRegularExpression>

#include <cstdlib>

namespace tunedeck::configurator::test {
namespace {

class FormTest : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        w->mPollingActive = 1;  // the window runs no poll of its own here
        g.gDriveFamily = 3;
        g.gFirmwareVersion = 320;
        w->cboDevice->addEntry(QStringLiteral("Axis 0 ( COM1 : 19200"), 1);
        w->cboDevice->addEntry(QStringLiteral("Axis 1 ( COM1 : 19200"), 2);
        w->mProgramChange = 1;
        w->cboDevice->setListIndex(0);
        w->mProgramChange = 0;
        w->show();
    }
    // Lays the window out for a device kind as the load does, in a mode.
    void layOut(int16_t kind, int mode) {
        g.gControllerType = kind;
        g.gCommMode = static_cast<int16_t>(mode);
        if (kind == 1) {
            w->SetupSercosLayout();
            w->ShowControllerDiagram(0);
        } else {
            kind == 2 ? w->SetupVlscLayout() : w->SetupSerialLayout();
            w->ShowOpmodeDiagram(8);
        }
        if (mode != kOnLine) {
            // The labels off-line read no drive.
            w->UpdateAmplifierLabel();
            w->UpdateMotorLabel();
            w->pollPass();
        }
        // Let the posted layout requests run, as the event loop does between a change and
        // the next paint.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }
    // Names of the shown controls whose text is cut.
    QStringList clipped() const {
        QStringList cut;
        for (QWidget* c : w->mainBody->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(w.get())) continue;
            if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) &&
                !qobject_cast<QComboBox*>(c))
                continue;
            if (!kit::textFits(*c))
                cut << c->objectName() + QStringLiteral(" \"") + kit::shownText(*c) + QStringLiteral("\" ") +
                           QString::number(c->width()) + QStringLiteral("<") +
                           QString::number(kit::widthForText(*c, kit::shownText(*c))) + QStringLiteral(" high ") +
                           QString::number(c->height()) + QStringLiteral("<") +
                           QString::number(kit::sizeForText(*c, kit::shownText(*c)).height()) +
                           QStringLiteral(" hint ") + QString::number(c->sizeHint().height());
        }
        return cut;
    }
    void grab(const char* name) const {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                           QStringLiteral(".png"));
    }
};

TEST_F(FormTest, EveryControlCarriesItsNameAndArraysTheirIndex) {
    EXPECT_EQ(w->objectName(), "frmTuneDeck3");
    // No name as uic made it from an array member's name survives.
    static const QRegularExpression generated(QStringLiteral("_[0-9]+_$"));
    for (QObject* o : w->findChildren<QObject*>())
        EXPECT_FALSE(generated.match(o->objectName()).hasMatch()) << o->objectName().toStdString();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w->txtStatus[i]->objectName(), kit::arrayName("txtStatus", i));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w->optEnable(i).objectName(), kit::arrayName("optEnable", i));
        EXPECT_EQ(w->optSysEnable(i).objectName(), kit::arrayName("optSysEnable", i));
        EXPECT_EQ(w->optSysMotion(i).objectName(), kit::arrayName("optSysMotion", i));
        EXPECT_EQ(w->pbtViewFlags(i).objectName(), kit::arrayName("pbtViewFlags", i));
        EXPECT_EQ(w->pbtClearFaults(i).objectName(), kit::arrayName("pbtClearFaults", i));
    }
    for (QWidget* c : w->mainBody->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(c->objectName().isEmpty()) << c->metaObject()->className();
    for (QAction* bar : w->mainMenuBar->actions())
        for (QAction* a : bar->menu()->actions())
            if (!a->isSeparator() || a->objectName().startsWith(QStringLiteral("mnuLine"))) {
                EXPECT_FALSE(a->objectName().isEmpty()) << a->text().toStdString();
            }
    // The form names a control array only through the kit.
    EXPECT_THROW(kit::formControl<QLineEdit>(*w, QStringLiteral("txtStatus(5)")), std::logic_error);
}

TEST_F(FormTest, ToolbarKeysAndThePropertiesButtonShowDrawnPictures) {
    for (QAction* a : w->Toolbar1->actions()) {
        if (a->objectName() == QLatin1String("PlaceHolder1")) continue;
        EXPECT_FALSE(a->icon().pixmap(24, 24).isNull()) << a->objectName().toStdString();
    }
    // Image 14 of the image list, which the SERCOS layout gives the properties button.
    EXPECT_FALSE(toolbarPicture(14).pixmap(24, 24).isNull());
    EXPECT_TRUE(toolbarPicture(15).isNull());
}

TEST_F(FormTest, EveryTextFitsInEveryLayoutAndMode) {
    struct Case {
        const char* name;
        int16_t kind;
        int mode;
    };
    const Case cases[] = {{"serial", 0, kOnLine}, {"sercos", 1, kOnLine}, {"vlsc", 2, kOnLine},
                          {"offline", 0, kOffLine}, {"demo", 0, kDemo}, {"sercos-offline", 1, kOffLine}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(c.kind, c.mode);
        EXPECT_EQ(clipped().join(QStringLiteral("; ")).toStdString(), "");
        grab(c.name);
    }
    // The longest texts the on-line poll writes.
    layOut(0, kOnLine);
    for (const char* reason : frmTuneDeck3::kDisableReasons) {
        w->txtStatus[0]->setText(QString::fromLatin1(reason));
        EXPECT_EQ(clipped().join(QStringLiteral("; ")).toStdString(), "") << reason;
    }
    w->txtStatus[0]->setText(QString::fromLatin1(frmTuneDeck3::kDisableReasons[1]));
    grab("serial-disabled");
    layOut(1, kOnLine);
    for (auto* l : {w->lblC1DStatus, w->lblMC1DStatus}) l->setText(QStringLiteral("No Faults"));
    for (auto* l : {w->lblC2DStatus, w->lblMC2DStatus}) l->setText(QStringLiteral("No Warnings"));
    w->txtInterfaceStatus->setText(QStringLiteral("No Comm Faults"));
    QApplication::processEvents();
    EXPECT_EQ(clipped().join(QStringLiteral("; ")).toStdString(), "");
}

TEST_F(FormTest, LeavingALayoutGivesItsRoomBack) {
    layOut(0, kOnLine);
    const QSize serial = w->size();
    for (int16_t kind : {1, 2, 1}) {
        SCOPED_TRACE(kind);
        layOut(kind, kOnLine);
        layOut(0, kOnLine);
        EXPECT_EQ(w->size(), serial);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
