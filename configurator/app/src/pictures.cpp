// The program's own pictures: the motor families (drawn once, plain shapes, each family told
// apart by its outline and colour) and the toolbar image list (drawn icons, resources/).
#include "app/main_layout.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <map>

// The resources of a static library are registered by name before first use.
static void initAppResourcesOnce() { Q_INIT_RESOURCE(app); }

namespace tunedeck::configurator {

// The function-local static runs the registration on the first call only, and later calls return
// at once. The comma expression just gives the static a value to hold.
void initAppResources() {
    static const bool done = (initAppResourcesOnce(), true);
    (void)done;
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    // The base handler has already run by now. An unset Click is skipped, so a box without a
    // handler behaves as a plain label.
    if (event->button() == Qt::LeftButton && Click) Click();
}

// The property keeps the caption with its bars while the button text gets line breaks:
// "Rotary|motor" shows as two lines, yet pictureCaption still returns "Rotary|motor".
void setPictureCaption(QAbstractButton& button, const QString& caption) {
    button.setProperty("pictureCaption", caption);
    QString shown = caption;
    shown.replace(QLatin1Char('|'), QLatin1Char('\n'));
    button.setText(shown);
}

QString pictureCaption(const QAbstractButton& button) { return button.property("pictureCaption").toString(); }

void applyPictureCaptions(QWidget& form) {
    for (auto* b : form.findChildren<QAbstractButton*>()) {
        const QVariant caption = b->property("pictureCaption");
        // An invalid QVariant means the property was never set, so ordinary buttons keep their
        // text. Repeating the pass changes nothing, because it starts from the stored caption and
        // not from the shown text.
        if (caption.isValid()) setPictureCaption(*b, caption.toString());
    }
}

namespace {

enum class Shape { Rotary, Flat, Long, Linear, Frameless };

struct FamilyDrawing {
    Shape shape;
    QColor body;
};

const std::map<QString, FamilyDrawing>& drawings() {
    static const std::map<QString, FamilyDrawing> d{
        {QStringLiteral("imgRotary"), {Shape::Rotary, QColor(128, 128, 128)}},
        {QStringLiteral("imgAuriga"), {Shape::Rotary, QColor(40, 70, 160)}},
        {QStringLiteral("imgAurigaXT"), {Shape::Long, QColor(40, 70, 160)}},
        {QStringLiteral("imgCorvel"), {Shape::Rotary, QColor(160, 40, 40)}},
        {QStringLiteral("imgTessXT"), {Shape::Flat, QColor(40, 130, 60)}},
        {QStringLiteral("imgTWE"), {Shape::Long, QColor(150, 110, 30)}},
        {QStringLiteral("imgLinearQC"), {Shape::Linear, QColor(90, 40, 140)}},
        {QStringLiteral("imgLinearQL"), {Shape::Linear, QColor(30, 120, 140)}},
        {QStringLiteral("imgFRR"), {Shape::Frameless, QColor(60, 60, 60)}},
    };
    return d;
}

QPixmap drawFamily(const FamilyDrawing& f) {
    QPixmap pm(64, 48);
    // A new QPixmap has undefined content, so it must be cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(f.body);
    switch (f.shape) {
    case Shape::Rotary:
        // Body and shaft share one centre line: the body spans y 10 to 38 and the shaft 21 to 27,
        // both centred on 24.
        p.drawRect(10, 10, 36, 28);
        p.drawRect(46, 21, 12, 6);   // shaft
        p.drawRect(4, 14, 6, 20);    // end cap
        break;
    case Shape::Long:
        p.drawRect(4, 12, 46, 24);
        p.drawRect(50, 21, 10, 6);
        break;
    case Shape::Flat:
        p.drawEllipse(8, 6, 36, 36);
        p.drawRect(44, 21, 14, 6);
        break;
    case Shape::Linear:
        p.drawRect(2, 30, 60, 8);     // magnet track
        p.setBrush(f.body.lighter(150));
        p.drawRect(18, 14, 28, 16);   // coil
        break;
    case Shape::Frameless:
        p.drawEllipse(8, 4, 40, 40);
        p.setBrush(Qt::white);
        // Both circles centre on (28, 24). The hole is painted white, so the background does not
        // show through it.
        p.drawEllipse(20, 16, 16, 16);
        break;
    }
    return pm;
}

} // namespace

QPixmap motorFamilyPicture(const QString& pictureName) {
    static std::map<QString, QPixmap> cache;
    auto it = cache.find(pictureName);
    if (it != cache.end()) return it->second;
    auto d = drawings().find(pictureName);
    QPixmap pm = d == drawings().end() ? QPixmap() : drawFamily(d->second);
    // An unknown name is cached as well, as a null pixmap, so later calls skip the drawing table
    // for it too.
    cache[pictureName] = pm;
    return pm;
}

QIcon toolbarPicture(int index) {
    initAppResources();
    static const std::map<int, const char*> files{
        {1, "terminal"}, {2, "backup"}, {3, "setup"},   {4, "monitor"},     {5, "scope"},
        {6, "save"},     {7, "program"}, {8, "status"}, {14, "properties"},
    };
    auto it = files.find(index);
    // Indexes not in the map, such as 9 to 13, give a null icon; index 5 gives
    // ":/toolbar/scope.svg".
    if (it == files.end()) return {};
    return QIcon(QStringLiteral(":/toolbar/%1.svg").arg(QString::fromLatin1(it->second)));
}

void showPicture(QLabel& control, const QString& name) {
    // The name is kept beside the pixmap because a pixmap cannot tell which family it shows;
    // pictureName reads it back.
    control.setProperty("picture", name);
    control.setPixmap(motorFamilyPicture(name));
}

QString pictureName(const QWidget& control) { return control.property("picture").toString(); }

} // namespace tunedeck::configurator
