#include "io/encoder_waveform.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tunedeck::io {

// A rises first, B a quarter period later (A leads B by 90 degrees); the marker is high for
// one quarter period while A and B are both high, as encoder outputs commonly give it.
const EncoderWaveform::Trace EncoderWaveform::kTraces[3] = {
    {"A", 1, false},
    {"B", 2, false},
    {"Z", 10, true},
};

EncoderWaveform::EncoderWaveform(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize EncoderWaveform::sizeHint() const {
    const int row = fontMetrics().height() + 10;
    return {320, 3 * row + 8};
}

QSize EncoderWaveform::minimumSizeHint() const {
    const int row = fontMetrics().height() + 6;
    return {200, 3 * row + 4};
}

void EncoderWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics fm = fontMetrics();
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("Z")) + 12;
    const int left = labelWidth;
    const int right = width() - 6;
    const int quarters = 20;  // five periods across the picture
    const double q = double(right - left) / quarters;
    const int rowHeight = (height() - 4) / 3;
    const int swing = std::max(4, rowHeight - 8);

    p.setPen(palette().color(QPalette::WindowText));
    for (int t = 0; t < 3; ++t) {
        const Trace& tr = kTraces[t];
        const int base = 2 + rowHeight * (t + 1) - 4;  // low level
        const int high = base - swing;
        p.drawText(QRect(0, high, labelWidth - 4, swing), Qt::AlignVCenter | Qt::AlignRight,
                   QString::fromLatin1(tr.name));
        auto levelAt = [&](int quarter) {
            if (tr.marker) return quarter == tr.quarterShift;
            // Square wave of four quarters: high for two after each rising edge.
            const int phase = ((quarter - tr.quarterShift) % 4 + 4) % 4;
            return phase < 2;
        };
        QPainterPath path;
        bool level = levelAt(0);
        path.moveTo(left, level ? high : base);
        for (int k = 1; k <= quarters; ++k) {
            const double x = left + q * k;
            path.lineTo(x, level ? high : base);
            if (k == quarters) break;
            const bool next = levelAt(k);
            if (next != level) {
                path.lineTo(x, next ? high : base);
                level = next;
            }
        }
        p.drawPath(path);
    }
}

} // namespace tunedeck::io
