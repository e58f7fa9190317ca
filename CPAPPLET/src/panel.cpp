// The panel (dialog 102): the driver's version and a tree of the installed cards, filled once
// when it opens; and the About box (dialog 105).
#include <cstdio>
#include <cstring>
#include <string>

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "cpapplet/applet.h"
#include "platform/dialogs.h"

namespace tunedeck::cpapplet {

namespace {

template <class... A>
QString format(const char* fmt, A... args) {
    // Longer text is cut to 255 characters. The arguments go straight to snprintf, so their types
    // must match the format exactly, which is why callers cast to int.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return QString::fromLatin1(buf);
}

// The four 20-pixel-wide images: card, detail line, message, unreadable board.
QList<QIcon> imageList() {
    // The index is the Image enum's value, so this order and the enum must change together.
    const QColor colours[4] = {QColor(0, 128, 0), QColor(96, 96, 96), QColor(0, 0, 192), QColor(192, 0, 0)};
    QList<QIcon> images;
    for (int i = 0; i < 4; ++i) {
        QPixmap pm(20, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(colours[i]);
        p.setBrush(colours[i].lighter(160));
        if (i == ImageDetail)
            p.drawEllipse(7, 5, 6, 6);
        else
            p.drawRect(2, 2, 15, 11);
        // The diagonal sets the unreadable board apart from a card by shape as well as by colour.
        if (i == ImageUnreadable) p.drawLine(2, 2, 17, 13);
        // The painter must release the pixmap before the icon takes it.
        p.end();
        images.push_back(QIcon(pm));
    }
    return images;
}

QTreeWidgetItem* insertNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text, int image, int data,
                            const QList<QIcon>& images) {
    // Either constructor attaches the item at once, to the card or to the tree's top level. The
    // tree then owns it and deletes it.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    // An image number beyond the list leaves the item without an icon, but the number is still
    // recorded in its data.
    if (image < images.size()) item->setIcon(0, images[image]);
    item->setData(0, kImageRole, image);
    item->setData(0, kItemDataRole, data);
    return item;
}

QString busTypeText(uint32_t bus) {
    switch (bus) {
    case 1: return QStringLiteral("Type: ISA");
    case 2: return QStringLiteral("Type: EISA");
    case 5: return QStringLiteral("Type: PCI");
    case 14: return QStringLiteral("Type: PNPISA");
    default: return QStringLiteral("Type: Unknown");
    }
}

} // namespace

// The driver must already have been opened, or have failed to open, before this runs, because the
// last step fills the panel from the globals. CPL_DBLCLK keeps that order and closes the driver
// after the dialog has ended.
VlmcPanelDlg::VlmcPanelDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kAppletName));
    auto* layout = new QVBoxLayout(this);
    auto* banner = new QLabel(this); // bitmap 137
    banner->setObjectName(QStringLiteral("ctl137"));
    banner->setMinimumHeight(8);
    layout->addWidget(banner);
    layout->addWidget(new QLabel(QStringLiteral("Boards Installed"), this));
    tree1000 = new QTreeWidget(this);
    tree1000->setObjectName(QStringLiteral("ctl1000"));
    tree1000->setHeaderHidden(true);
    tree1000->setColumnCount(1);
    layout->addWidget(tree1000, 1);

    group1018 = new QGroupBox(QStringLiteral("Driver Information"), this);
    group1018->setObjectName(QStringLiteral("ctl1018"));
    auto* grid = new QVBoxLayout(group1018);
    // Both labels are passed as references to member pointers, so one call creates the row and
    // sets the two members.
    auto row = [&](const char* caption, QLabel*& label, QLabel*& value, int labelId, int valueId) {
        auto* h = new QHBoxLayout;
        label = new QLabel(QString::fromLatin1(caption), group1018);
        label->setObjectName(QStringLiteral("ctl%1").arg(labelId));
        value = new QLabel(group1018);
        value->setObjectName(QStringLiteral("ctl%1").arg(valueId));
        h->addWidget(label);
        h->addWidget(value, 1);
        grid->addLayout(h);
    };
    row("Version:", label1019, text1002, 1019, 1002);
    row("Build Type:", label1020, text1003, 1020, 1003);
    row("Build Timestamp:", label1021, text1004, 1021, 1004);
    layout->addWidget(group1018);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close1 = new QPushButton(QStringLiteral("&Close"), this);
    close1->setObjectName(QStringLiteral("ctl1"));
    close1->setDefault(true);
    buttons->addWidget(close1);
    // In the other build advanced1008 stays null, so code that uses it must check first.
    if constexpr (kNt4) {
        advanced1008 = new QPushButton(QStringLiteral("Ad&vanced"), this);
        advanced1008->setObjectName(QStringLiteral("ctl1008"));
        advanced1008->setAutoDefault(false);
        buttons->addWidget(advanced1008);
        connect(advanced1008, &QPushButton::clicked, this, [this] { onAdvanced(); });
    }
    about1015 = new QPushButton(QStringLiteral("&About"), this);
    about1015->setObjectName(QStringLiteral("ctl1015"));
    about1015->setAutoDefault(false);
    buttons->addWidget(about1015);
    layout->addLayout(buttons);
    connect(close1, &QPushButton::clicked, this, [this] { accept(); });
    connect(about1015, &QPushButton::clicked, this, [this] { onAbout(); });

    OnVlmcPanelInitDlg();
}

// Runs once for each dialog. It appends to the tree without clearing it, so a second call would
// list everything twice.
void VlmcPanelDlg::OnVlmcPanelInitDlg() {
    Globals& g = globals();
    const QList<QIcon> images = imageList();
    if (images.size() != 4) {
        dialogs::MessageBoxRequest r;
        r.title = szVlmcPanel;
        r.text = "Unable to create ImageList";
        dialogs::messageBox(r);
    }
    tree1000->setIconSize(QSize(20, 16));

    // This test guards the rest of the method: without an open driver, the library's function
    // pointers may be null. A library that could not be loaded shows as "Failed to open driver
    // <126>", the code LoadInterfaceDll stores.
    if (!g.bDriverRunning) {
        insertNode(tree1000, nullptr, format("Failed to open driver <%u>", g.openError), ImageMessage, 0, images);
        for (QWidget* w : {static_cast<QWidget*>(group1018), static_cast<QWidget*>(label1019),
                           static_cast<QWidget*>(label1020), static_cast<QWidget*>(label1021)})
            w->setEnabled(false);
        // The value labels are still empty at this point and stay so.
        return;
    }

    VLMC_VERSION_INFO version;
    std::memset(&version, 0, sizeof version);
    int err = 0;
    // If the version cannot be read, its three fields stay blank and the cards are still listed.
    if (g.pfn_VqiVlmcGetVersion(&err, &version)) {
        text1002->setText(format("%d.%d.%d\n", static_cast<int>(version.MajorVersion),
                                 static_cast<int>(version.MinorVersion), static_cast<int>(version.MinorSubVersion)));
        text1003->setText(version.BuildType == 'D' ? QStringLiteral("Debug") : QStringLiteral("Release"));
        // The time stamp is a fixed-length field that need not end in NUL. The extra zero byte
        // ends the text even when the field is full.
        char stamp[sizeof version.BuildTimeStamp + 1] = {};
        std::memcpy(stamp, version.BuildTimeStamp, sizeof version.BuildTimeStamp);
        text1004->setText(QString::fromLatin1(stamp));
    }

    if (g.NumberOfAdapters == 0)
        insertNode(tree1000, nullptr, QStringLiteral("No Veltra adapters found"), ImageMessage, 0, images);

    for (int i = 0; i < g.NumberOfAdapters; ++i) {
        VLMC_ADAPTER_CONFIG config;
        std::memset(&config, 0, sizeof config);
        // The library counts cards from 1, while the loop and the item data count from 0. The
        // first pass asks for card 1, shows "Veltra MC 1" and stores 0.
        const bool ok = g.pfn_VqiVlmcGetAdapterConfig(i + 1, &err, &config) != 0;
        QTreeWidgetItem* card = ok ? insertNode(tree1000, nullptr, format("Veltra MC %d", i + 1), ImageCard, i, images)
                                   : insertNode(tree1000, nullptr, QStringLiteral("Unknown board type"),
                                                ImageUnreadable, i, images);
        // Detail lines carry the same index as their card, so any node of the branch leads back to
        // it.
        auto detail = [&](const QString& text) { insertNode(tree1000, card, text, ImageDetail, i, images); };
        // The details are added for an unreadable board too. If the failed call left the record
        // zeroed, they read "Type: Unknown" and "Status: NOT READY".
        detail(busTypeText(config.dwBusType));
        detail(format("Status: %s", config.bActive ? "READY" : "NOT READY"));
        // The serial number is shown only for bus type 14, the one busTypeText calls PNPISA. It is
        // padded to eight digits, so 1234 appears as 00001234.
        if (config.dwBusType == 14) detail(format("Serial Number: %08d", static_cast<int>(config.dwSerialNumber)));
        detail(format("Version: %d, Protocol: %d", static_cast<int>(config.VlmcVersion),
                      static_cast<int>(config.VlmcProtocol)));
        // The address is padded with spaces to five hexadecimal digits: 0xD0000 gives "D0000" and
        // 0x8000 gives " 8000".
        detail(format("DPRAM Base Address: %5X, Size: %d bytes", config.dwDpramMemoryBase,
                      static_cast<int>(config.dwDpramMemorySize)));
        detail(format("IRQ number: %d", static_cast<int>(config.dwIRQ)));
    }
}

void VlmcPanelDlg::onAbout() {
    // The box lives on the stack, which works because exec() returns only after it has closed.
    AboutDlg about(this);
    about.exec();
}

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Veltra MC Driver"));
    auto* layout = new QVBoxLayout(this);
    auto* bitmap = new QLabel(this); // bitmap 135
    bitmap->setObjectName(QStringLiteral("ctl135"));
    layout->addWidget(bitmap);
    nameLine = new QLabel(kNt4 ? QStringLiteral("Veltra MC DPRAM Driver for Windows NT 4.0")
                               : QStringLiteral("Veltra MC DPRAM Driver for Windows 2000"),
                          this);
    layout->addWidget(nameLine);
    ok1 = new QPushButton(QStringLiteral("OK"), this);
    ok1->setObjectName(QStringLiteral("ctl1"));
    ok1->setDefault(true);
    layout->addWidget(ok1, 0, Qt::AlignHCenter);
    connect(ok1, &QPushButton::clicked, this, [this] { accept(); });
}

#ifndef VLMCAPP_NT4
// The header declares onAdvanced in both builds, so this one needs a body too. The NT 4 build
// takes the one in advanced.cpp, and the condition prevents a second definition there.
void VlmcPanelDlg::onAdvanced() {}
#endif

} // namespace tunedeck::cpapplet
