#include "pause_button.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>


CPauseButton::CPauseButton(QWidget* parent)
    : QPushButton(parent), m_effect(new QGraphicsOpacityEffect(this)), m_blink(new QSequentialAnimationGroup(this))
{
    m_effect->setOpacity(1.0);
    setGraphicsEffect(m_effect);
    auto* out = new QPropertyAnimation(m_effect, "opacity");
    out->setDuration(400);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    out->setEasingCurve(QEasingCurve::InOutQuad);
    auto* in = new QPropertyAnimation(m_effect, "opacity");
    in->setDuration(out->duration());
    in->setStartValue(out->endValue());
    in->setEndValue(out->startValue());
    in->setEasingCurve(out->easingCurve().type());
    m_blink->addAnimation(out);
    m_blink->addAnimation(in);
    m_blink->setLoopCount(-1);
    connect(this, SIGNAL(toggled(bool)), this, SLOT(toggled(bool)));
}

qreal CPauseButton::opacity() const
{
    return m_effect->opacity();
}

void CPauseButton::toggled(bool checked)
{
    if (checked) {
        m_blink->start(QAbstractAnimation::KeepWhenStopped);
    } else {
        m_blink->stop();
        m_effect->setOpacity(1.0);
    }
    emit pauseChanged(checked);
}

bool CPauseButton::event(QEvent* e)
{
    if (e->type() == QEvent::Enter && isChecked()) {
        m_blink->stop();
        m_effect->setOpacity(1.0);
    } else if (e->type() == QEvent::Leave && isChecked()) {
        m_blink->start(QAbstractAnimation::KeepWhenStopped);
    }
    return QPushButton::event(e);
}
