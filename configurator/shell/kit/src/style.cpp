#include "kit/style.h"

#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>

namespace tunedeck::kit {

namespace {

// The Fusion group box: its frame picture, the picture's fixed border and the frame's gap
// below the title.
constexpr const char* kGroupFramePicture = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
constexpr int kGroupFrameBorder = 6;
constexpr int kGroupBoxTopMargin = 3;
// Rows drawn at a time: below what the raster painter shares out among threads.
constexpr int kBandRows = 48;

} // namespace

FrameBandsStyle::FrameBandsStyle(const QString& base)
    : QProxyStyle(QStyleFactory::create(base)), groupFrame_(QString::fromLatin1(kGroupFramePicture)) {}

void FrameBandsStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element != PE_FrameGroupBox || groupFrame_.isNull() || !option || !painter) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The frame as Fusion places it: below the title (or the check box) when there is one.
    int topMargin = kGroupBoxTopMargin;
    auto* box = qobject_cast<const QGroupBox*>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += std::max(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    const QRect frame = option->rect.adjusted(0, topMargin, 0, 0);
    const QMargins border(kGroupFrameBorder, kGroupFrameBorder, kGroupFrameBorder, kGroupFrameBorder);
    if (frame.height() <= kBandRows) {
        // Low (or, below a title, empty) frames as they are.
        qDrawBorderPixmap(painter, frame, border, groupFrame_);
        return;
    }
    for (int top = frame.top(); top <= frame.bottom(); top += kBandRows) {
        painter->save();
        painter->setClipRect(QRect(frame.left(), top, frame.width(), std::min(kBandRows, frame.bottom() + 1 - top)),
                             Qt::IntersectClip);
        qDrawBorderPixmap(painter, frame, border, groupFrame_);
        painter->restore();
    }
}

void installFrameBands(QApplication& application) {
    QStyle* current = application.style();
    if (!current || current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return;
    application.setStyle(new FrameBandsStyle(current->name()));
}

} // namespace tunedeck::kit
