/*
 * Composes a square picture from the current pixmap, the next one and an overlay, with all
 * blending driven by animated integer properties. A parallel state machine runs two independent
 * halves, one for the cross-fade and one for the overlay, and the signals emitted by the setters
 * trigger its transitions. Each property write emits repaintNeeded, after which composedPixmap
 * reads the numbers as they stand.
 */
#include "state_pixmap.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>

#include "pixmap_utils.h"

CStatePixmap::CStatePixmap(const QPixmap& initial)
    : frameAnimation_(new QPropertyAnimation(this, "currentFrame", this)),
      fadeAnimation(new QPropertyAnimation(this, "transitionPos", this)),
      modInAnimation(new QPropertyAnimation(this, "modificatorOpacity", this)),
      modOutAnimation(new QPropertyAnimation(this, "modificatorOpacity", this)), current_(initial)
{
    fadeAnimation->setDuration(1000);
    modInAnimation->setDuration(1000);
    modOutAnimation->setDuration(1000);
    frameAnimation_->setDuration(1000);
    frameAnimation_->setLoopCount(-1);

    auto* root = new QState(QState::ParallelStates);
    auto* picture = new QState(root);
    auto* idle = new QState(picture);
    auto* fading = new QState(picture);
    idle->assignProperty(this, "transitionPos", 0);
    fading->assignProperty(this, "transitionPos", 255);
    picture->setInitialState(idle);
    idle->addTransition(this, &CStatePixmap::newPixmapUpdated, fading)->addAnimation(fadeAnimation);
    fading->addTransition(fading, &QState::propertiesAssigned, idle);
    // propertiesAssigned comes once the animation has brought transitionPos to 255; next then
    // becomes current, and the machine returns to idle, which assigns 0 again.
    connect(fading, &QState::propertiesAssigned, this, &CStatePixmap::swapOldNew);

    auto* mod = new QState(root);
    auto* hidden = new QState(mod);
    auto* shown = new QState(mod);
    hidden->assignProperty(this, "modificatorOpacity", 0);
    shown->assignProperty(this, "modificatorOpacity", 255);
    mod->setInitialState(hidden);
    hidden->addTransition(this, &CStatePixmap::modEnabled, shown)->addAnimation(modInAnimation);
    shown->addTransition(this, &CStatePixmap::modDisabled, hidden)->addAnimation(modOutAnimation);

    machine_.addState(root);
    machine_.setInitialState(root);
    machine_.start();
}

CStatePixmap::~CStatePixmap() { machine_.stop(); }

void CStatePixmap::setCurrentFrame(int v)
{
    currentFrame_ = v;
    emit repaintNeeded();
}

void CStatePixmap::setTransitionPos(int v)
{
    transitionPos_ = v;
    emit repaintNeeded();
}

void CStatePixmap::setModificatorOpacity(int v)
{
    modificatorOpacity_ = v;
    emit repaintNeeded();
}

void CStatePixmap::setPixmap(const QPixmap& pixmap, bool immediately)
{
    // Copies of a pixmap share a cache key, so setting the shown picture again starts no fade.
    if (pixmap.cacheKey() == current_.cacheKey())
        return;
    // A call during a fade replaces next, so the running fade ends on the newer picture.
    next = pixmap;
    if (immediately)
        swapOldNew();
    else
        emit newPixmapUpdated();
}

void CStatePixmap::setModificator(const QPixmap& pixmap)
{
    if (pixmap.cacheKey() != modificator.cacheKey())
        modificator = pixmap;
    if (!modificatorEnabled_)
        emit modEnabled();
}

void CStatePixmap::swapOldNew()
{
    frameAnimation_->stop();
    currentFrame_ = 0;
    emit repaintNeeded();
    current_ = next;
    next = QPixmap();
    // A pixmap wider than it is high is a strip of square frames: 96 by 16 gives n = 6, frames 0
    // to 5 and 250 ms a loop. The height test also prevents a division by zero.
    if (current_.width() > current_.height() && current_.height() > 0) {
        const int n = current_.width() / current_.height();
        frameAnimation_->setStartValue(0);
        frameAnimation_->setEndValue(n - 1);
        frameAnimation_->setDuration(n * 1000 / 24);
        frameAnimation_->start();
    }
    emit repaintNeeded();
}

QPixmap CStatePixmap::composedPixmap() const
{
    const int h = current_.height();
    if (current_.isNull() || h == 0)
        return QPixmap();
    QPixmap result(h, h);
    result.fill(Qt::transparent);
    QPainter p(&result);
    const int t = transitionPos_;
    // At 64 the current picture has opacity 191 and the next one 64. Outside a fade, frame 3 of a
    // strip 16 px high is cut from x = 48.
    if (t != 0) {
        p.drawPixmap(0, 0, pixmapWithOpacity(current_, quint8(255 - t)));
        p.drawPixmap(0, 0, pixmapWithOpacity(next, quint8(t)));
    } else {
        p.drawPixmap(QPoint(0, 0), current_, QRect(h * currentFrame_, 0, h, h));
    }
    if (modificatorOpacity_ >= 255)
        p.drawPixmap(0, 0, modificator);
    else if (modificatorOpacity_ > 0)
        p.drawPixmap(0, 0, pixmapWithOpacity(modificator, quint8(modificatorOpacity_)));
    p.end();
    return result;
}
