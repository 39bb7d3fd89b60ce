/*
 * Builds a two-handled slider by having the style lay out and paint one ordinary slider twice,
 * with each handle's position put into the option in turn. Mouse moves become positions; with
 * tracking on, the position setters pass them to triggerAction, which commits them through
 * setLowerValue and setUpperValue, while keys go to triggerAction directly. Both value setters end
 * in setSpan, which sorts and bounds the values and emits the signals. Without tracking the commit
 * waits for sliderReleased.
 */
#include "span_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include "span_slider_p.h"

// The base option describes the slider's own single value, so both fields are overwritten with
// those of the chosen handle; hit tests and handle drawing rely on this.
void QxtSpanSliderPrivate::initStyleOption(QStyleOptionSlider* option, SpanHandle handle) const
{
    const QxtSpanSlider* p = &qxt_p();
    p->initStyleOption(option);
    option->sliderPosition = (handle == LowerHandle ? lowerPos : upperPos);
    option->sliderValue = (handle == LowerHandle ? lower : upper);
}

int QxtSpanSliderPrivate::pick(const QPoint& pt) const
{
    return qxt_p().orientation() == Qt::Horizontal ? pt.x() : pt.y();
}

// Maps a pixel along the axis to a value, taking pos as the handle's leading edge. That edge can
// travel only the groove length less the handle length: a 100 px groove at 0 with a 10 px handle
// gives 0 to 90, so pixel 45 in a range of 0 to 100 yields 50. Pixels outside the travel give the
// ends of the range.
int QxtSpanSliderPrivate::pixelPosToRangeValue(int pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QxtSpanSlider* p = &qxt_p();
    const QRect gr = p->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, p);
    const QRect sr = p->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, p);
    int sliderMin, sliderMax, sliderLength;
    if (p->orientation() == Qt::Horizontal) {
        sliderLength = sr.width();
        sliderMin = gr.x();
        sliderMax = gr.right() - sliderLength + 1;
    } else {
        sliderLength = sr.height();
        sliderMin = gr.y();
        sliderMax = gr.bottom() - sliderLength + 1;
    }
    return QStyle::sliderValueFromPosition(p->minimum(), p->maximum(), pos - sliderMin, sliderMax - sliderMin,
                                           opt.upsideDown);
}

// Tests one handle against the press; control is that handle's pressed field and receives the hit
// result. position keeps the value to return to and offset the grab distance: a press at pixel 47
// on a handle starting at 45 stores 2, so the handle does not jump under the pointer.
void QxtSpanSliderPrivate::handleMousePress(const QPoint& pos, QStyle::SubControl& control, int value,
                                            SpanHandle handle)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt, handle);
    QxtSpanSlider* p = &qxt_p();
    const QStyle::SubControl oldControl = control;
    control = p->style()->hitTestComplexControl(QStyle::CC_Slider, &opt, pos, p);
    const QRect sr = p->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, p);
    if (control == QStyle::SC_SliderHandle) {
        position = value;
        offset = pick(pos - sr.topLeft());
        lastPressed = handle;
        p->setSliderDown(true);
    }
    if (control != oldControl)
        p->update(sr);
}

void QxtSpanSliderPrivate::setupPainter(QPainter* painter, Qt::Orientation orientation, qreal x1, qreal y1, qreal x2,
                                        qreal y2) const
{
    const QColor highlight = qxt_p().palette().color(QPalette::Highlight);
    QLinearGradient gradient(x1, y1, x2, y2);
    gradient.setColorAt(0, highlight.darker(120));
    gradient.setColorAt(1, highlight.lighter(108));
    painter->setBrush(gradient);
    painter->setPen(QPen(highlight.darker(orientation == Qt::Horizontal ? 130 : 150), 0));
}

void QxtSpanSliderPrivate::drawSpan(QStylePainter* painter, const QRect& rect) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QSlider* p = &qxt_p();
    QRect groove = p->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, p);
    // drawRect with a pen paints one pixel past the rectangle's width and height, so the groove is
    // shortened by one along its length.
    if (opt.orientation == Qt::Horizontal)
        groove.adjust(0, 0, -1, 0);
    else
        groove.adjust(0, 0, 0, -1);
    if (opt.orientation == Qt::Horizontal)
        setupPainter(painter, opt.orientation, groove.center().x(), groove.top(), groove.center().x(), groove.bottom());
    else
        setupPainter(painter, opt.orientation, groove.left(), groove.center().y(), groove.right(), groove.center().y());
    painter->drawRect(rect.intersected(groove));
}

void QxtSpanSliderPrivate::drawHandle(QStylePainter* painter, SpanHandle handle) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt, handle);
    opt.subControls = QStyle::SC_SliderHandle;
    const QStyle::SubControl pressed = (handle == LowerHandle ? lowerPressed : upperPressed);
    if (pressed == QStyle::SC_SliderHandle) {
        opt.activeSubControls = pressed;
        opt.state |= QStyle::State_Sunken;
    }
    painter->drawComplexControl(QStyle::CC_Slider, opt);
}

// Steps one handle for a key or, for SliderMove, only commits the stored positions. main selects
// the main handle, false the other: with mainControl at LowerHandle and main false, up becomes
// true and the upper handle moves.
void QxtSpanSliderPrivate::triggerAction(QAbstractSlider::SliderAction action, bool main)
{
    QxtSpanSlider* p = &qxt_p();
    int value = 0;
    bool no = false;
    bool up = false;
    const int min = p->minimum();
    const int max = p->maximum();
    const SpanHandle altControl = (mainControl == LowerHandle ? UpperHandle : LowerHandle);

    // The position setters below would otherwise call back into triggerAction when tracking is on.
    blockTracking = true;
    if ((main && mainControl == UpperHandle) || (!main && altControl == UpperHandle))
        up = true;

    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        value = qBound(min, (up ? upper : lower) + p->singleStep(), max);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        value = qBound(min, (up ? upper : lower) - p->singleStep(), max);
        break;
    case QAbstractSlider::SliderToMinimum:
        value = min;
        break;
    case QAbstractSlider::SliderToMaximum:
        value = max;
        break;
    case QAbstractSlider::SliderMove:
    case QAbstractSlider::SliderNoAction:
    default:
        no = true;
        break;
    }

    if (!no && !up) {
        if (movement == QxtSpanSlider::NoCrossing)
            value = qMin(value, upper);
        else if (movement == QxtSpanSlider::NoOverlapping)
            value = qMin(value, upper - 1);
        // Under FreeMovement a handle that passes the other takes over its role, so the new
        // position goes to the other setter.
        if (movement == QxtSpanSlider::FreeMovement && value > upper) {
            swapControls();
            p->setUpperPosition(value);
        } else {
            p->setLowerPosition(value);
        }
    } else if (!no) {
        if (movement == QxtSpanSlider::NoCrossing)
            value = qMax(value, lower);
        else if (movement == QxtSpanSlider::NoOverlapping)
            value = qMax(value, lower + 1);
        if (movement == QxtSpanSlider::FreeMovement && value < lower) {
            swapControls();
            p->setLowerPosition(value);
        } else {
            p->setUpperPosition(value);
        }
    }

    // For SliderMove nothing has moved yet, and this commit of both stored positions is the whole
    // effect.
    blockTracking = false;
    p->setLowerValue(lowerPos);
    p->setUpperValue(upperPos);
}

// Exchanges roles, not positions: the held handle stays held under its new name, and the callers
// set its position next. Until setSpan sorts the values, lower can exceed upper, which is why
// lowerValue and upperValue take the minimum and maximum.
void QxtSpanSliderPrivate::swapControls()
{
    qSwap(lower, upper);
    qSwap(lowerPressed, upperPressed);
    lastPressed = (lastPressed == LowerHandle ? UpperHandle : LowerHandle);
    mainControl = (mainControl == LowerHandle ? UpperHandle : LowerHandle);
}

// setSpan reads the new limits itself, so the old span is passed on: 20 to 80 with a new maximum
// of 50 becomes 20 to 50. A span that still fits emits nothing.
void QxtSpanSliderPrivate::updateRange(int, int) { qxt_p().setSpan(lower, upper); }

// Runs on sliderReleased and commits a position that a drag without tracking left apart from its
// value. If no handle was ever pressed it does nothing.
void QxtSpanSliderPrivate::movePressedHandle()
{
    switch (lastPressed) {
    case LowerHandle:
        if (lowerPos != lower)
            triggerAction(QAbstractSlider::SliderMove, mainControl == LowerHandle);
        break;
    case UpperHandle:
        if (upperPos != upper)
            triggerAction(QAbstractSlider::SliderMove, mainControl == UpperHandle);
        break;
    default:
        break;
    }
}

QxtSpanSlider::QxtSpanSlider(QWidget* parent) : QxtSpanSlider(Qt::Horizontal, parent) {}

QxtSpanSlider::QxtSpanSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), d(new QxtSpanSliderPrivate)
{
    d->QXT_setPublic(this);
    connect(this, &QAbstractSlider::rangeChanged, d, &QxtSpanSliderPrivate::updateRange);
    connect(this, &QAbstractSlider::sliderReleased, d, &QxtSpanSliderPrivate::movePressedHandle);
}

QxtSpanSlider::~QxtSpanSlider() { delete d; }

QxtSpanSlider::HandleMovementMode QxtSpanSlider::handleMovementMode() const { return d->movement; }
void QxtSpanSlider::setHandleMovementMode(HandleMovementMode mode) { d->movement = mode; }
int QxtSpanSlider::lowerValue() const { return qMin(d->lower, d->upper); }
int QxtSpanSlider::upperValue() const { return qMax(d->lower, d->upper); }
int QxtSpanSlider::lowerPosition() const { return d->lowerPos; }
int QxtSpanSlider::upperPosition() const { return d->upperPos; }

void QxtSpanSlider::setLowerValue(int lower) { setSpan(lower, d->upper); }

void QxtSpanSlider::setUpperValue(int upper) { setSpan(d->lower, upper); }

void QxtSpanSlider::setSpan(int lower, int upper)
{
    // Sorts first, then bounds: (80, -5) in a range of 0 to 99 becomes 0 and 80.
    const int low = qBound(minimum(), qMin(lower, upper), maximum());
    const int upp = qBound(minimum(), qMax(lower, upper), maximum());
    if (low == d->lower && upp == d->upper)
        return;
    // Each value is stored together with its position before its signal goes out. A slot on
    // lowerValueChanged can still read the old upper value; spanChanged comes after both.
    if (low != d->lower) {
        d->lower = low;
        d->lowerPos = low;
        emit lowerValueChanged(low);
    }
    if (upp != d->upper) {
        d->upper = upp;
        d->upperPos = upp;
        emit upperValueChanged(upp);
    }
    emit spanChanged(d->lower, d->upper);
    spanMoved();
}

void QxtSpanSlider::setLowerPosition(int lower)
{
    if (d->lowerPos == lower)
        return;
    d->lowerPos = lower;
    // Without tracking the value waits for the release, so the moved handle has to be repainted
    // from here.
    if (!hasTracking())
        update();
    if (isSliderDown())
        emit lowerPositionChanged(lower);
    // Commits at once, unless triggerAction is the caller and will commit itself.
    if (hasTracking() && !d->blockTracking)
        d->triggerAction(SliderMove, d->mainControl == QxtSpanSliderPrivate::LowerHandle);
}

void QxtSpanSlider::setUpperPosition(int upper)
{
    if (d->upperPos == upper)
        return;
    d->upperPos = upper;
    if (!hasTracking())
        update();
    if (isSliderDown())
        emit upperPositionChanged(upper);
    if (hasTracking() && !d->blockTracking)
        d->triggerAction(SliderMove, d->mainControl == QxtSpanSliderPrivate::UpperHandle);
}

// On a horizontal slider Left and Right move the main handle, Up and Down the other one; on a
// vertical slider it is the reverse.
void QxtSpanSlider::keyPressEvent(QKeyEvent* event)
{
    QSlider::keyPressEvent(event);
    bool main = true;
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
        main = orientation() == Qt::Horizontal;
        action = !invertedAppearance() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Right:
        main = orientation() == Qt::Horizontal;
        action = !invertedAppearance() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    case Qt::Key_Up:
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Down:
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    // Resolves to the lower handle whichever one is main; End resolves to the upper one in the
    // same way.
    case Qt::Key_Home:
        main = d->mainControl == QxtSpanSliderPrivate::LowerHandle;
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        main = d->mainControl == QxtSpanSliderPrivate::UpperHandle;
        action = SliderToMaximum;
        break;
    default:
        event->ignore();
        break;
    }
    if (action)
        d->triggerAction(action, main);
}

void QxtSpanSlider::mousePressEvent(QMouseEvent* event)
{
    if (minimum() == maximum() || (event->buttons() ^ event->button())) {
        event->ignore();
        return;
    }
    // The upper handle is tested first and wins where both overlap; the lower one is tried only
    // after a miss.
    d->handleMousePress(event->pos(), d->upperPressed, d->upper, QxtSpanSliderPrivate::UpperHandle);
    if (d->upperPressed != QStyle::SC_SliderHandle)
        d->handleMousePress(event->pos(), d->lowerPressed, d->lower, QxtSpanSliderPrivate::LowerHandle);
    d->firstMovement = true;
    event->accept();
}

void QxtSpanSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (d->lowerPressed != QStyle::SC_SliderHandle && d->upperPressed != QStyle::SC_SliderHandle) {
        event->ignore();
        return;
    }
    QStyleOptionSlider opt;
    d->initStyleOption(&opt);
    const int m = style()->pixelMetric(QStyle::PM_MaximumDragDistance, &opt, this);
    int newPosition = d->pixelPosToRangeValue(d->pick(event->pos()) - d->offset);
    // Dragging further away than the style's limit puts the handle back to its value at the press;
    // a negative limit turns this off.
    if (m >= 0) {
        const QRect r = rect().adjusted(-m, -m, m, m);
        if (!r.contains(event->pos()))
            newPosition = d->position;
    }

    // The first drag decides which handle moves when both sit on the same value.
    if (d->firstMovement) {
        // A press on stacked handles takes the upper one. With both at 30 and a drag to 28, the
        // swap turns it into the lower one, which may go down; dragging up needs no swap.
        if (d->lower == d->upper) {
            if (newPosition < lowerValue()) {
                d->swapControls();
                d->firstMovement = false;
            }
        } else {
            d->firstMovement = false;
        }
    }

    if (d->lowerPressed == QStyle::SC_SliderHandle) {
        if (d->movement == NoCrossing)
            newPosition = qMin(newPosition, upperValue());
        else if (d->movement == NoOverlapping)
            newPosition = qMin(newPosition, upperValue() - 1);
        // After the swap the held handle counts as the upper one, so later moves take the second
        // branch.
        if (d->movement == FreeMovement && newPosition > d->upper) {
            d->swapControls();
            setUpperPosition(newPosition);
        } else {
            setLowerPosition(newPosition);
        }
    } else if (d->upperPressed == QStyle::SC_SliderHandle) {
        if (d->movement == NoCrossing)
            newPosition = qMax(newPosition, lowerValue());
        else if (d->movement == NoOverlapping)
            newPosition = qMax(newPosition, lowerValue() + 1);
        if (d->movement == FreeMovement && newPosition < d->lower) {
            d->swapControls();
            setLowerPosition(newPosition);
        } else {
            setUpperPosition(newPosition);
        }
    }
    event->accept();
}

void QxtSpanSlider::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    // Emits sliderReleased, so an untracked drag is committed here, before the pressed fields are
    // cleared.
    setSliderDown(false);
    d->lowerPressed = QStyle::SC_None;
    d->upperPressed = QStyle::SC_None;
    update();
}

void QxtSpanSlider::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);

    QStyleOptionSlider opt;
    d->initStyleOption(&opt);
    opt.sliderValue = 0;
    opt.sliderPosition = 0;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    painter.drawComplexControl(QStyle::CC_Slider, opt);

    opt.sliderPosition = d->lowerPos;
    const QRect lr = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int lrv = d->pick(lr.center());
    opt.sliderPosition = d->upperPos;
    const QRect ur = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int urv = d->pick(ur.center());

    // An inverted slider can place the lower handle at the larger pixel, so the ends are sorted.
    const int minv = qMin(lrv, urv);
    const int maxv = qMax(lrv, urv);
    const QPoint c = QRect(lr.center(), ur.center()).center();
    QRect spanRect;
    if (orientation() == Qt::Horizontal)
        spanRect = QRect(QPoint(minv, c.y() - 2), QPoint(maxv, c.y() + 1));
    else
        spanRect = QRect(QPoint(c.x() - 2, minv), QPoint(c.x() + 1, maxv));
    d->drawSpan(&painter, spanRect);

    // The handle pressed last is drawn last, on top where both overlap.
    if (d->lastPressed == QxtSpanSliderPrivate::LowerHandle) {
        d->drawHandle(&painter, QxtSpanSliderPrivate::UpperHandle);
        d->drawHandle(&painter, QxtSpanSliderPrivate::LowerHandle);
    } else {
        d->drawHandle(&painter, QxtSpanSliderPrivate::LowerHandle);
        d->drawHandle(&painter, QxtSpanSliderPrivate::UpperHandle);
    }
}
