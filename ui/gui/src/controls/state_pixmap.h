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
    Q_PROPERTY(bool modificatorEnabled MEMBER modificatorEnabled_)

public:
    explicit CStatePixmap(const QPixmap& initial);
    ~CStatePixmap() override;

    QPixmap composedPixmap() const;
    void setPixmap(const QPixmap& pixmap, bool immediately);
    void setModificator(const QPixmap& pixmap);
    void hideModificator() { emit modDisabled(); }
    void showModificator() { emit modEnabled(); }

    int currentFrame() const { return currentFrame_; }
    int transitionPos() const { return transitionPos_; }
    int modificatorOpacity() const { return modificatorOpacity_; }
    void setCurrentFrame(int v);
    void setTransitionPos(int v);
    void setModificatorOpacity(int v);

    const QPixmap& currentPicture() const { return current_; }
    const QPixmap& nextPicture() const { return next; }
    const QPropertyAnimation* frameAnimation() const { return frameAnimation_; }

signals:
    void repaintNeeded();
    void newPixmapUpdated();
    void modEnabled();
    void modDisabled();

public slots:
    void swapOldNew();

private:
    QStateMachine machine_;
    bool modificatorEnabled_ = false;
    QPropertyAnimation* frameAnimation_;
    QPropertyAnimation* fadeAnimation;
    QPropertyAnimation* modInAnimation;
    QPropertyAnimation* modOutAnimation;
    int currentFrame_ = 0;
    int transitionPos_ = 0;
    int modificatorOpacity_ = 0;
    QPixmap current_;
    QPixmap next;
    QPixmap modificator;
};
