// The command generator's pictures of what a command will do: the drive's velocity against
// time. A jog ramps up to its speed, holds it for the jog time (or until Stop when the time is
// 0) and ramps down; a step holds V1 for T1, then V2 for T2, then stops. The picture follows
// the boxes it is given as they change, in the window's colours.
#pragma once

#include <array>

#include <QLabel>
#include <QPointer>

class QLineEdit;

namespace tunedeck::configurator::motion {

class ProfilePicture : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Jog, Step };

    explicit ProfilePicture(QWidget* parent = nullptr);

    // A jog from `speed` and `time` (msec).
    void showJog(QLineEdit* speed, QLineEdit* time);
    // A step from V1, T1, V2 and T2 (msec).
    void showStep(QLineEdit* v1, QLineEdit* t1, QLineEdit* v2, QLineEdit* t2);
    // The unit of the speeds ("rpm", "mm/sec").
    void setSpeedUnit(const QString& unit);

    Kind kind() const { return kind_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QLineEdit* box);
    // The number in a box; 0 while it holds none (being typed).
    // The number box `i` holds, else the last it held.
    double valueOf(int i) const;
    void paintJog(QPainter& p, const QRect& area);
    void paintStep(QPainter& p, const QRect& area);

    Kind kind_ = Kind::Jog;
    QPointer<QLineEdit> boxes_[4];
    mutable std::array<double, 4> last_{};
    QString unit_ = QStringLiteral("rpm");
};

} // namespace tunedeck::configurator::motion
