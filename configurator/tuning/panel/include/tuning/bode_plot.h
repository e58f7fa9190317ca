// The plot of a Bode or FFT run: magnitude (dB) and phase (degrees) over a logarithmic
// frequency axis (Hz), drawn from the result file the run has just written. A window of its
// own beside the scope screen (not modal), which each run fills again and raises.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QCustomPlot;
class QKeyEvent;
class QCPAxisRect;
class QCPGraph;

namespace tunedeck::tuning {

class frmBodePlot : public QWidget {
    Q_OBJECT
public:
    explicit frmBodePlot(QWidget* owner);

    // Reads "frequency,magnitude,phase" lines; lines that are not three numbers are passed
    // over. The window's title is `title`.
    void plotFile(const QString& title, const std::string& resultFile);

    // The points as drawn.
    const std::vector<double>& frequencies() const { return f_; }
    const std::vector<double>& magnitudes() const { return m_; }
    const std::vector<double>& phases() const { return p_; }

    // One chart, two panes on the same frequency axis: magnitude above, phase below.
    QCustomPlot* chart = nullptr;

protected:
    // Escape closes the window, as it does any of the program's windows.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCPAxisRect *magnitudeRect_ = nullptr, *phaseRect_ = nullptr;
    QCPGraph *magnitude_ = nullptr, *phase_ = nullptr;
    std::vector<double> f_, m_, p_;
};

} // namespace tunedeck::tuning
