/*
 * Blinks a checked button by fading its opacity effect out and in. The toggled signal drives the
 * slot of the same name, which starts or stops the animation and then announces the new state.
 * event() suspends the blinking while the pointer is over the button.
 */
#include "pause_button.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

CPauseButton::CPauseButton(QWidget* parent)
    : QPushButton(parent), effect(new QGraphicsOpacityEffect(this)), blink_(new QSequentialAnimationGroup(this))
{
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    auto* out = new QPropertyAnimation(effect, "opacity");
    out->setDuration(400);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    out->setEasingCurve(QEasingCurve::InOutQuad);
    auto* in = new QPropertyAnimation(effect, "opacity");
    in->setDuration(out->duration());
    in->setStartValue(out->endValue());
    in->setEndValue(out->startValue());
    in->setEasingCurve(out->easingCurve().type());
    blink_->addAnimation(out);
    blink_->addAnimation(in);
    // Repeats until stopped; one round takes 800 ms.
    blink_->setLoopCount(-1);
    connect(this, &QAbstractButton::toggled, this, &CPauseButton::toggled);
}

qreal CPauseButton::opacity() const { return effect->opacity(); }

void CPauseButton::toggled(bool checked)
{
    if (checked) {
        // The group is started many times, so it must not be deleted when it stops.
        blink_->start(QAbstractAnimation::KeepWhenStopped);
    } else {
        blink_->stop();
        // Stopping leaves the opacity wherever the fade had got to, so it is put back to full.
        effect->setOpacity(1.0);
    }
    emit pauseChanged(checked);
}

bool CPauseButton::event(QEvent* e)
{
    if (e->type() == QEvent::Enter && isChecked()) {
        blink_->stop();
        effect->setOpacity(1.0);
    } else if (e->type() == QEvent::Leave && isChecked()) {
        // If toggled() has already started the group, Qt ignores this second start.
        blink_->start(QAbstractAnimation::KeepWhenStopped);
    }
    return QPushButton::event(e);
}
