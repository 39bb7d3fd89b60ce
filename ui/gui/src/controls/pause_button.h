#pragma once
// The checkable button that pauses the live display; it blinks while checked.
#include <QPushButton>

class QGraphicsOpacityEffect;
class QSequentialAnimationGroup;

class CPauseButton : public QPushButton {
    Q_OBJECT
public:
    explicit CPauseButton(QWidget* parent = nullptr);
    qreal opacity() const;
    const QSequentialAnimationGroup* blink() const { return blink_; }

signals:
    // The main window follows it (setPause) with the new state.
    void pauseChanged(bool paused);

public slots:
    void toggled(bool checked);

protected:
    bool event(QEvent* e) override;

private:
    QGraphicsOpacityEffect* effect;
    QSequentialAnimationGroup* blink_;
};
