#pragma once
// The typical encoder-equivalent output waveform shown on the I/O screen's encoder output
// page: channels A and B a quarter period apart (A leading B for clockwise rotation) and the
// once-a-turn marker pulse, drawn to the widget's size so it scales with the form.
#include <QWidget>

namespace tunedeck::io {

class EncoderWaveform : public QWidget {
    Q_OBJECT
public:
    explicit EncoderWaveform(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The three traces as level changes over one picture: time in quarter periods, level 0 or 1.
    struct Trace {
        const char* name;
        int quarterShift;  // where the first rising edge lies, in quarter periods
        bool marker;       // a single pulse instead of a square wave
    };
    static const Trace kTraces[3];

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tunedeck::io
