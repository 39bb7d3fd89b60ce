#include "state_pixmap.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>

#include "pixmap_utils.h"

CStatePixmap::CStatePixmap(const QPixmap& initial)
    : m_frameAnimation(new QPropertyAnimation(this, "currentFrame", this)),
      m_fadeAnimation(new QPropertyAnimation(this, "transitionPos", this)),
      m_modInAnimation(new QPropertyAnimation(this, "modificatorOpacity", this)),
      m_modOutAnimation(new QPropertyAnimation(this, "modificatorOpacity", this)),
      m_current(initial)
{
    m_fadeAnimation->setDuration(1000);
    m_modInAnimation->setDuration(1000);
    m_modOutAnimation->setDuration(1000);
    m_frameAnimation->setDuration(1000);
    m_frameAnimation->setLoopCount(-1);

    auto* root = new QState(QState::ParallelStates);
    auto* picture = new QState(root);
    auto* idle = new QState(picture);
    auto* fading = new QState(picture);
    idle->assignProperty(this, "transitionPos", 0);
    fading->assignProperty(this, "transitionPos", 255);
    picture->setInitialState(idle);
    idle->addTransition(this, SIGNAL(newPixmapUpdated()), fading)->addAnimation(m_fadeAnimation);
    fading->addTransition(fading, SIGNAL(propertiesAssigned()), idle);
    connect(fading, SIGNAL(propertiesAssigned()), this, SLOT(swapOldNew()));

    auto* mod = new QState(root);
    auto* hidden = new QState(mod);
    auto* shown = new QState(mod);
    hidden->assignProperty(this, "modificatorOpacity", 0);
    shown->assignProperty(this, "modificatorOpacity", 255);
    mod->setInitialState(hidden);
    hidden->addTransition(this, SIGNAL(modEnabled()), shown)->addAnimation(m_modInAnimation);
    shown->addTransition(this, SIGNAL(modDisabled()), hidden)->addAnimation(m_modOutAnimation);

    m_machine.addState(root);
    m_machine.setInitialState(root);
    m_machine.start();
}

CStatePixmap::~CStatePixmap()
{
    m_machine.stop();
}

void CStatePixmap::setCurrentFrame(int v)
{
    m_currentFrame = v;
    emit repaintNeeded();
}

void CStatePixmap::setTransitionPos(int v)
{
    m_transitionPos = v;
    emit repaintNeeded();
}

void CStatePixmap::setModificatorOpacity(int v)
{
    m_modificatorOpacity = v;
    emit repaintNeeded();
}

void CStatePixmap::setPixmap(const QPixmap& pixmap, bool immediately)
{
    if (pixmap.cacheKey() == m_current.cacheKey())
        return;
    m_next = pixmap;
    if (immediately)
        swapOldNew();
    else
        emit newPixmapUpdated();
}

void CStatePixmap::setModificator(const QPixmap& pixmap)
{
    if (pixmap.cacheKey() != m_modificator.cacheKey())
        m_modificator = pixmap;
    if (!m_modificatorEnabled)
        emit modEnabled();
}

void CStatePixmap::swapOldNew()
{
    m_frameAnimation->stop();
    m_currentFrame = 0;
    emit repaintNeeded();
    m_current = m_next;
    m_next = QPixmap();
    if (m_current.width() > m_current.height() && m_current.height() > 0) {
        const int n = m_current.width() / m_current.height();
        m_frameAnimation->setStartValue(0);
        m_frameAnimation->setEndValue(n - 1);
        m_frameAnimation->setDuration(n * 1000 / 24);
        m_frameAnimation->start();
    }
    emit repaintNeeded();
}

QPixmap CStatePixmap::composedPixmap() const
{
    const int h = m_current.height();
    if (m_current.isNull() || h == 0)
        return QPixmap();
    QPixmap result(h, h);
    result.fill(Qt::transparent);
    QPainter p(&result);
    const int t = m_transitionPos;
    if (t != 0) {
        p.drawPixmap(0, 0, pixmapWithOpacity(m_current, quint8(255 - t)));
        p.drawPixmap(0, 0, pixmapWithOpacity(m_next, quint8(t)));
    } else {
        p.drawPixmap(QPoint(0, 0), m_current, QRect(h * m_currentFrame, 0, h, h));
    }
    if (m_modificatorOpacity >= 255)
        p.drawPixmap(0, 0, m_modificator);
    else if (m_modificatorOpacity > 0)
        p.drawPixmap(0, 0, pixmapWithOpacity(m_modificator, quint8(m_modificatorOpacity)));
    p.end();
    return result;
}
