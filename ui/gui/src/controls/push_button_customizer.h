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

class PushButtonCustomizerAnimationFrame : public QObject {
    Q_OBJECT
    Q_PROPERTY(double opacity MEMBER m_opacity)
public:
    PushButtonCustomizerAnimationFrame(int state, const QPixmap& picture) : m_state(state), m_picture(picture) {}

    int m_state;
    QPixmap m_picture;
    double m_opacity = 1.0;
};

class PushButtonCustomizerAnimation : public QObject {
    Q_OBJECT
public:
    PushButtonCustomizerAnimation(QAbstractButton* button, const QImage& normal, const QImage& hover,
                                  const QImage& pressed);
    ~PushButtonCustomizerAnimation() override;

    void paint(QPainter* painter, const QRect& rect);
    void setState(int code);
    int state() const { return m_state; }
    void setAnimationDuration(int duration);
    void setStateValue(int state, int ms) { m_caps[state] = ms; }
    void setNinePatchMargins(const QMargins& m) { m_margins = m; }
    const QList<PushButtonCustomizerAnimationFrame*>& frames() const { return m_frames; }
    QStateMachine& machine() { return m_machine; }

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

    int m_state = 0;
    QPixmap m_base;
    QMargins m_margins;
    QAbstractButton* m_button;
    QStateMachine m_machine;
    QMap<int, int> m_caps;
    QList<PushButtonCustomizerAnimationFrame*> m_frames;
    bool m_filtering = false;
};

class PushButtonCustomizerRenderer : public QObject {
    Q_OBJECT
public:
    PushButtonCustomizerRenderer(QAbstractButton* button, PushButtonCustomizerAnimation* animation);
    ~PushButtonCustomizerRenderer() override;

    QPointer<QAbstractButton> m_button;
    PushButtonCustomizerAnimation* m_animation;
    int m_textHAlign = Qt::AlignHCenter;
    int m_textVAlign = Qt::AlignVCenter;
    int m_iconVAlign = Qt::AlignVCenter;
    int m_iconLeft = 0;
    int m_textRight = 0;
    int m_iconSpacing = 0;
    int m_iconTop = 0, m_iconBottom = 0;
    int m_textTop = 0, m_textBottom = 0;
    int m_padTop = 0, m_padLeft = 0, m_padBottom = 0, m_padRight = 0;
    bool m_buttonPainting = false;
    QRect m_lastTextRect;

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

    PushButtonCustomizerAnimation* animation;
    PushButtonCustomizerRenderer* renderer;
};
