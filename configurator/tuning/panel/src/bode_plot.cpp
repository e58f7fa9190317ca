/*
 * Draws a frequency response from a text file as two curves, magnitude above phase, in a window of
 * its own. The constructor builds the chart once; after that plotFile can be called repeatedly,
 * each call emptying the three vectors and replacing both curves. Lines that do not read as three
 * numbers are passed over, so a file that cannot be opened gives empty curves rather than an
 * error.
 */
#include "tuning/bode_plot.h"

#include <QKeyEvent>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/vbrt.h"

namespace tunedeck::tuning {

namespace {

// "frequency,magnitude,phase": three numbers, each after optional blanks, joined by commas;
// whatever follows the third is ignored. Read the same whatever the desktop's locale.
bool threeNumbers(std::string_view line, double& f, double& m, double& p) {
    // The outputs are written as the line is read, so a false result can leave some of them
    // changed. For "10,-3.5,90" the position goes 0, 2, 3, 7, 8: past a number, then past its
    // comma.
    double* out[] = {&f, &m, &p};
    size_t at = 0;
    for (size_t k = 0; k < 3; ++k) {
        size_t used = 0;
        *out[k] = vbrt::CNumber(line.substr(at), &used);
        if (used == 0) return false;
        at += used;
        if (k < 2) {
            if (at >= line.size() || line[at] != ',') return false;
            ++at;
        }
    }
    return true;
}
QCPGraph* pane(QCustomPlot* chart, QCPAxisRect* rect, const QString& yLabel, QCPMarginGroup* margins) {
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    x->setScaleType(QCPAxis::stLogarithmic);
    // The logarithmic scale alone does not move the ticks; this ticker places them at powers of
    // the base.
    x->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    x->setNumberFormat("gb");
    x->setNumberPrecision(0);
    x->setLabel("Frequency (Hz)");
    x->grid()->setSubGridVisible(true);
    y->setLabel(yLabel);
    // The two panes' plotting areas start at the same left edge.
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    // The graph is tied to this pane's own axes, which is what later lets each curve be rescaled
    // alone. The chart owns it.
    QCPGraph* g = chart->addGraph(x, y);
    g->setPen(QPen(QColor(0, 0, 255), 1.5));
    return g;
}
} // namespace

frmBodePlot::frmBodePlot(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("frmBodePlot");
    auto* layout = new QVBoxLayout(this);
    chart = new QCustomPlot(this);
    chart->setObjectName("Chart1");
    // A new QCustomPlot already has an axis rect in cell 0,0; it has to go before the two panes
    // take rows 0 and 1.
    chart->plotLayout()->clear();
    magnitudeRect_ = new QCPAxisRect(chart);
    phaseRect_ = new QCPAxisRect(chart);
    chart->plotLayout()->addElement(0, 0, magnitudeRect_);
    chart->plotLayout()->addElement(1, 0, phaseRect_);
    auto* margins = new QCPMarginGroup(chart);
    magnitude_ = pane(chart, magnitudeRect_, "Magnitude (dB)", margins);
    phase_ = pane(chart, phaseRect_, "Phase (deg)", margins);
    chart->setMinimumSize(560, 440);
    layout->addWidget(chart);
    resize(720, 560);
}

void frmBodePlot::plotFile(const QString& title, const std::string& resultFile) {
    setWindowTitle(title);
    f_.clear();
    m_.clear();
    p_.clear();
    std::ifstream in(resultFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        double f = 0, m = 0, p = 0;
        if (!threeNumbers(line, f, m, p)) continue;
        if (!(f > 0)) continue;  // no place on a logarithmic axis
        f_.push_back(f);
        m_.push_back(m);
        p_.push_back(p);
    }
    const QVector<double> fx(f_.begin(), f_.end());
    // The last argument says the points are already sorted, so rows are expected in rising
    // frequency.
    magnitude_->setData(fx, QVector<double>(m_.begin(), m_.end()), true);
    phase_->setData(fx, QVector<double>(p_.begin(), p_.end()), true);
    for (QCPGraph* g : {magnitude_, phase_}) {
        g->rescaleAxes();
        // Room around the curve, so a flat response is not drawn on the frame.
        QCPRange y = g->valueAxis()->range();
        // A span of 10 gets the minimum of 1 at each end; a span of 40 gets 2.
        const double pad = std::max(1.0, y.size() * 0.05);
        g->valueAxis()->setRange(y.lower - pad, y.upper + pad);
    }
    chart->replot();
}

void frmBodePlot::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tunedeck::tuning
