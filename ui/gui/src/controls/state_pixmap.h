#pragma once
// The picture of a changing state: a current picture (maybe a strip played at 24
// frames per second), a one-second cross-fade to a new one, and an overlay faded in
// and out. Owners repaint on repaintNeeded and fetch composedPixmap.
#include <QObject>
#include <QPixmap>
#include <QStateMachine>

class QPropertyAnimation;

class CStatePixmap : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentFrame READ currentFrame WRITE setCurrentFrame)
    Q_PROPERTY(int transitionPos READ transitionPos WRITE setTransitionPos)
    Q_PROPERTY(int modificatorOpacity READ modificatorOpacity WRITE setModificatorOpacity)
    Q_PROPERTY(bool modificatorEnabled MEMBER m_modificatorEnabled)

public:
    explicit CStatePixmap(const QPixmap& initial);
    ~CStatePixmap() override;

    QPixmap composedPixmap() const;
    void setPixmap(const QPixmap& pixmap, bool immediately);
    void setModificator(const QPixmap& pixmap);
    void hideModificator() { emit modDisabled(); }
    void showModificator() { emit modEnabled(); }

    int currentFrame() const { return m_currentFrame; }
    int transitionPos() const { return m_transitionPos; }
    int modificatorOpacity() const { return m_modificatorOpacity; }
    void setCurrentFrame(int v);
    void setTransitionPos(int v);
    void setModificatorOpacity(int v);

    const QPixmap& currentPicture() const { return m_current; }
    const QPixmap& nextPicture() const { return m_next; }
    const QPropertyAnimation* frameAnimation() const { return m_frameAnimation; }

signals:
    void repaintNeeded();
    void newPixmapUpdated();
    void modEnabled();
    void modDisabled();

public slots:
    void swapOldNew();

private:
    QStateMachine m_machine;
    bool m_modificatorEnabled = false;
    QPropertyAnimation* m_frameAnimation;
    QPropertyAnimation* m_fadeAnimation;
    QPropertyAnimation* m_modInAnimation;
    QPropertyAnimation* m_modOutAnimation;
    int m_currentFrame = 0;
    int m_transitionPos = 0;
    int m_modificatorOpacity = 0;
    QPixmap m_current;
    QPixmap m_next;
    QPixmap m_modificator;
};
