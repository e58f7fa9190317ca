// A position dial of the feedback screen: a round face with a white zone at the top of its
// left side (the resolver's zero zone, ~ ±600 counts), and the needle line whose fixed start
// is the dial's centre and whose end the poll sets from the position read. Coordinates are
// twips in the dial's own frame (4000 × 4000, centre 2000, 2000).
#pragma once

#include "feedback/feedback_rules.h"

#include <QWidget>

namespace tunedeck::configurator {

class FeedbackDial : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackDial(QWidget* parent = nullptr);

    static constexpr int kSize = 4000;
    // The needle's fixed start (X1, Y1).
    ::tunedeck::feedback::Point start() const { return {kSize / 2, kSize / 2}; }
    // The needle's end (X2, Y2).
    ::tunedeck::feedback::Point end() const { return end_; }
    void setEnd(::tunedeck::feedback::Point end);

    QSize sizeHint() const override { return {140, 140}; }
    QSize minimumSizeHint() const override { return {110, 110}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ::tunedeck::feedback::Point end_{kSize / 2 - 1860, kSize / 2};
};

} // namespace tunedeck::configurator
