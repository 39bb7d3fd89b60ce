/*
 * Splits the work between an animation that tracks the button's state and owns the frames, a
 * renderer that draws when the button gets a paint event, and a struct that creates both and
 * forwards settings to them. The struct must live as long as the button is to keep this look,
 * because its destructor deletes the renderer.
 */
#pragma once
// Buttons painted from a picture per state that cross-fade into each other, with the
// icon and text placed by explicit offsets.
#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStateMachine>

// A QObject with an opacity property, so that QState and QPropertyAnimation can drive it by name.
class PushButtonCustomizerAnimationFrame : public QObject {
    Q_OBJECT
    Q_PROPERTY(double opacity MEMBER opacity_)
public:
    PushButtonCustomizerAnimationFrame(int state, const QPixmap& picture) : state_(state), picture_(picture) {}

    int state_;
    QPixmap picture_;
    double opacity_ = 1.0;
};

class PushButtonCustomizerAnimation : public QObject {
    Q_OBJECT
public:
    PushButtonCustomizerAnimation(QAbstractButton* button, const QImage& normal, const QImage& hover,
                                  const QImage& pressed);
    ~PushButtonCustomizerAnimation() override;

    void paint(QPainter* painter, const QRect& rect);
    // Picks the top frame and emits the signal; the fade itself needs the machine started by
    // setAnimationDuration.
    void setState(int code);
    int state() const { return state_; }
    void setAnimationDuration(int duration);
    // Caps fades into and out of the state, in milliseconds. Transitions already built keep their
    // duration.
    void setStateValue(int state, int ms) { caps[state] = ms; }
    void setNinePatchMargins(const QMargins& m) { margins_ = m; }
    const QList<PushButtonCustomizerAnimationFrame*>& frames() const { return frames_; }
    QStateMachine& machine() { return machine_; }

signals:
    void normalActivated();
    void pressedActivated();
    void focusActivated();
    void disabledActivated();
    void hoverActivated();

public slots:
    void updateNeeded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void emitStateSignal(int code);

    int state_ = 0;
    QPixmap base_;
    QMargins margins_;
    // Also the parent, which deletes this object.
    QAbstractButton* button_;
    QStateMachine machine_;
    QMap<int, int> caps;
    // Owned. Once setState has run, the front is the frame of the current state.
    QList<PushButtonCustomizerAnimationFrame*> frames_;
    // Tells the destructor whether there is an event filter to remove.
    bool filtering = false;
};

class PushButtonCustomizerRenderer : public QObject {
    Q_OBJECT
public:
    PushButtonCustomizerRenderer(QAbstractButton* button, PushButtonCustomizerAnimation* animation);
    ~PushButtonCustomizerRenderer() override;

    QPointer<QAbstractButton> button_;
    // Not owned.
    PushButtonCustomizerAnimation* animation_;
    int textHAlign = Qt::AlignHCenter;
    int textVAlign = Qt::AlignVCenter;
    int iconVAlign = Qt::AlignVCenter;
    int iconLeft_ = 0;
    int textRight_ = 0;
    int iconSpacing_ = 0;
    int iconTop = 0, m_iconBottom = 0;
    int textTop = 0, m_textBottom = 0;
    int padTop = 0, m_padLeft = 0, m_padBottom = 0, m_padRight = 0;
    bool buttonPainting = false;
    // The text area of the latest paint, in button coordinates.
    QRect lastTextRect;

    void paintButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct PushButtonCustomizer {
    PushButtonCustomizer(QAbstractButton* button, const QImage& normal, const QImage& hover, const QImage& pressed);
    ~PushButtonCustomizer();

    void setStateValue(int state, int ms);
    void setNinePatchMargins(bool on, const QMargins& margins);
    void setAnimationDuration(int ms);
    void setPadding(int left, int top, int right, int bottom);
    void setSpacing(int iconLeft, int iconToText, int textRight);
    void setIconOffset(int top, int bottom);
    void setTextOffset(int top, int bottom);
    void setTextAlignment(int alignment);
    void setIconAlignment(int alignment);
    void setButtonPaintingEnabled(bool on);

    // Declared before renderer, because members are initialised in this order and the renderer's
    // constructor takes this pointer.
    PushButtonCustomizerAnimation* animation;
    PushButtonCustomizerRenderer* renderer;
};
