/*
 * Holds the slider's state and its drawing and input helpers, with a small template that links a
 * private object back to its public widget. The value fields are the committed span and the
 * position fields are where the handles are drawn; they differ during a drag without tracking.
 */
#pragma once
#include <QObject>
#include <QStyle>

#include "span_slider.h"

class QStylePainter;
class QStyleOptionSlider;

template <typename PUB>
class QxtPrivate {
public:
    virtual ~QxtPrivate() = default;
    void QXT_setPublic(PUB* pub) { qxt_p_ptr = pub; }

protected:
    PUB& qxt_p() { return *qxt_p_ptr; }
    const PUB& qxt_p() const { return *qxt_p_ptr; }

private:
    /* Not owned. It is null until QXT_setPublic runs, which must happen before qxt_p() is used. */
    PUB* qxt_p_ptr = nullptr;
};

class QxtSpanSliderPrivate : public QObject, public QxtPrivate<QxtSpanSlider> {
    Q_OBJECT
public:
    enum SpanHandle { NoHandle, LowerHandle, UpperHandle };

    void initStyleOption(QStyleOptionSlider* option, SpanHandle handle = UpperHandle) const;
    int pick(const QPoint& pt) const;
    int pixelPosToRangeValue(int pos) const;
    void handleMousePress(const QPoint& pos, QStyle::SubControl& control, int value, SpanHandle handle);
    void drawHandle(QStylePainter* painter, SpanHandle handle) const;
    void setupPainter(QPainter* painter, Qt::Orientation orientation, qreal x1, qreal y1, qreal x2, qreal y2) const;
    void drawSpan(QStylePainter* painter, const QRect& rect) const;
    void triggerAction(QAbstractSlider::SliderAction action, bool main);
    void swapControls();

    int lower = 0;
    int upper = 0;
    int lowerPos = 0;
    int upperPos = 0;
    int offset = 0;
    /* The pressed handle's value at the press, restored when the pointer strays too far. */
    int position = 0;
    SpanHandle lastPressed = NoHandle;
    /* The handle that the arrow keys along the slider's axis move. */
    SpanHandle mainControl = LowerHandle;
    QStyle::SubControl lowerPressed = QStyle::SC_None;
    QStyle::SubControl upperPressed = QStyle::SC_None;
    QxtSpanSlider::HandleMovementMode movement = QxtSpanSlider::FreeMovement;
    bool firstMovement = false;
    bool blockTracking = false;

public slots:
    void updateRange(int min, int max);
    void movePressedHandle();
};
