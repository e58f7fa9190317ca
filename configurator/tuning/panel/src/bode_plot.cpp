#include "tuning/bode_plot.h"

#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace tunedeck::tuning {

namespace {
void setUpPlot(QCustomPlot* plot, const QString& yLabel) {
    plot->xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    plot->xAxis->setNumberFormat("gb");
    plot->xAxis->setNumberPrecision(0);
    plot->xAxis->setLabel("Frequency (Hz)");
    plot->yAxis->setLabel(yLabel);
    plot->xAxis->grid()->setSubGridVisible(true);
    plot->addGraph();
    plot->graph(0)->setPen(QPen(QColor(0, 0, 255), 1.5));
    plot->setMinimumSize(560, 220);
}
} // namespace

frmBodePlot::frmBodePlot(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("frmBodePlot");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    magnitudePlot = new QCustomPlot(this);
    magnitudePlot->setObjectName("pltMagnitude");
    phasePlot = new QCustomPlot(this);
    phasePlot->setObjectName("pltPhase");
    setUpPlot(magnitudePlot, "Magnitude (dB)");
    setUpPlot(phasePlot, "Phase (deg)");
    layout->addWidget(magnitudePlot, 1);
    layout->addWidget(phasePlot, 1);
    // Both frequency axes move together.
    connect(magnitudePlot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), phasePlot->xAxis,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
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
        char tail = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf%c", &f, &m, &p, &tail) < 3) continue;
        if (!(f > 0)) continue;  // no place on a logarithmic axis
        f_.push_back(f);
        m_.push_back(m);
        p_.push_back(p);
    }
    const QVector<double> fx(f_.begin(), f_.end());
    magnitudePlot->graph(0)->setData(fx, QVector<double>(m_.begin(), m_.end()), true);
    phasePlot->graph(0)->setData(fx, QVector<double>(p_.begin(), p_.end()), true);
    for (QCustomPlot* plot : {magnitudePlot, phasePlot}) {
        plot->rescaleAxes();
        // Room around the curve, so a flat response is not drawn on the frame.
        QCPRange y = plot->yAxis->range();
        const double pad = std::max(1.0, y.size() * 0.05);
        plot->yAxis->setRange(y.lower - pad, y.upper + pad);
        plot->replot();
    }
}

} // namespace tunedeck::tuning
