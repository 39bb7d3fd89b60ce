/*
 * Draws a slider with two handles from pictures and lets the mouse move either handle or the whole
 * span. One set of geometry functions in the style turns values into rectangles, and painting, hit
 * testing and the decision whether to repaint all use it. The slider tells the style which handle
 * is pressed before passing the press to the base class. Value changes cause a repaint only if
 * some rectangle differs from those last painted.
 */
#include "bounds_span_slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <cmath>

namespace {

// Null for a null widget or one of another class; the callers then fall back to the base style or
// an empty result.
const QxtSpanSlider* spanSlider(const QWidget* w) { return qobject_cast<const QxtSpanSlider*>(w); }

}  // namespace

CBoundsSliderStyle::CBoundsSliderStyle(QStyle* baseStyle)
    : QProxyStyle(baseStyle), groove_(QStringLiteral(":/Zorvane/Icons/horizontal_scroll.png")),
      band_(QStringLiteral(":/Zorvane/Icons/horizontal_scroll_selected.png")),
      handle_(QStringLiteral(":/Zorvane/Icons/button_up.png")),
      handlePressed_(QStringLiteral(":/Zorvane/Icons/button_down.png")),
      shadowLeft_(QStringLiteral(":/Zorvane/Icons/handle_shadow_left.png")),
      shadowRight_(QStringLiteral(":/Zorvane/Icons/handle_shadow_right.png"))
{}

void CBoundsSliderStyle::setPressed(bool lower, bool upper)
{
    lowerPressed_ = lower;
    upperPressed_ = upper;
}

QRect CBoundsSliderStyle::grooveRect(const QStyleOptionComplex* option, const QWidget* widget) const
{
    const QRect g = QProxyStyle::subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    if (!widget)
        return g;
    // The groove runs the base style's length in the contents rectangle, below the
    // overview's curves, whatever height the base style gives it.
    const QRect c = widget->contentsRect();
    // Clipping to the contents keeps the groove inside the margins even if the base style's groove
    // is longer.
    return QRect(g.x(), c.y(), g.width(), c.height()).intersected(c);
}

// The result is an offset from the groove's left edge, not a widget coordinate. With a range of 0
// to 100 and a groove 200 pixels wide, value 25 gives 50. An empty range gives 0 instead of
// dividing by zero.
double CBoundsSliderStyle::valueToX(const QStyleOptionComplex* option, const QWidget* widget, int value) const
{
    const QxtSpanSlider* s = spanSlider(widget);
    if (!s || s->maximum() == s->minimum())
        return 0;
    const QRect g = grooveRect(option, widget);
    return (double(value) - s->minimum()) * g.width() / (double(s->maximum()) - s->minimum());
}

QRect CBoundsSliderStyle::handleRect(const QStyleOptionComplex* option, const QWidget* widget, bool lower) const
{
    const QxtSpanSlider* s = spanSlider(widget);
    const QRect g = grooveRect(option, widget);
    const double x = g.left() + (s ? valueToX(option, widget, lower ? s->lowerValue() : s->upperValue()) : 0);
    const int top = int(std::trunc(g.y() + (g.height() - handle_.height()) * 0.5));
    const int half = handle_.width() / 2;
    // The two handles round differently: at x = 50 with a handle 10 pixels wide, the lower one
    // starts at trunc(45.5) = 45 and the upper one at trunc(44.5) = 44.
    const int left = int(std::trunc(lower ? x - half + 0.5 : x - half - 0.5));
    return QRect(left, top, handle_.width(), handle_.height());
}

QRect CBoundsSliderStyle::bandRect(const QStyleOptionComplex* option, const QWidget* widget) const
{
    const QxtSpanSlider* s = spanSlider(widget);
    if (!s)
        return {};
    const QRect g = grooveRect(option, widget);
    const double xl = valueToX(option, widget, s->lowerValue());
    const double xu = valueToX(option, widget, s->upperValue());
    // The width is rounded from the distance itself, not from two rounded ends: offsets 50 and
    // 120.4 give int(70.9) = 70 pixels.
    return QRect(int(std::trunc(g.left() + xl + 0.5)), g.y() + (g.height() - band_.height()) / 2,
                 int(std::trunc(xu - xl + 0.5)), band_.height());
}

QRect CBoundsSliderStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                         SubControl subControl, const QWidget* widget) const
{
    if (control == CC_Slider && subControl == SC_SliderHandle) {
        const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
        const QxtSpanSlider* s = spanSlider(widget);
        // The option does not say which handle is meant, so its slider value decides. If both
        // handles hold the same value, the lower one's rectangle is returned.
        if (o && s)
            return handleRect(option, widget, s->lowerValue() == o->sliderValue);
    }
    return QProxyStyle::subControlRect(control, option, subControl, widget);
}

void CBoundsSliderStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                            QPainter* painter, const QWidget* widget) const
{
    const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const QxtSpanSlider* s = spanSlider(widget);
    if (control != CC_Slider || !o || !s) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect g = grooveRect(option, widget);
    // An empty range gets this groove and nothing else, since the handle block below also requires
    // the maximum to differ from the minimum.
    if (o->subControls & SC_SliderGroove)
        painter->drawTiledPixmap(QRect(g.x(), g.y() + (g.height() - groove_.height()) / 2, g.width(), groove_.height()),
                                 groove_, QPoint(0, 0));
    // Both handles, the band and the shadows in one go, when the lower handle is drawn.
    if ((o->subControls & SC_SliderHandle) && o->sliderValue == s->lowerValue() && s->maximum() != s->minimum()) {
        painter->save();
        // The band and the shadows must not run past the groove's ends; the clip is lifted before
        // the handles, which may.
        painter->setClipRect(g);
        painter->drawTiledPixmap(bandRect(option, widget), band_, QPoint(0, 0));
        const QRect L = handleRect(option, widget, true);
        const QRect U = handleRect(option, widget, false);
        const int y = g.y() + (g.height() - shadowLeft_.height()) / 2;
        // Each shadow reaches under its handle, by four columns on the left and five on the right,
        // so the handles have to be drawn after both shadows.
        for (const QRect& R : {L, U}) {
            painter->drawPixmap(R.left() - shadowLeft_.width() + 4, y, shadowLeft_);
            painter->drawPixmap(R.right() - 4, y, shadowRight_);
        }
        painter->setClipping(false);
        painter->drawPixmap(L, lowerPressed_ ? handlePressed_ : handle_);
        painter->drawPixmap(U, upperPressed_ ? handlePressed_ : handle_);
        painter->restore();
    }
}

// A fresh instance of the application's style is created because QProxyStyle takes ownership of
// its base; passing QApplication::style() would take that object from the application.
CBoundsSpanSlider::CBoundsSpanSlider(QWidget* parent)
    : QxtSpanSlider(Qt::Horizontal, parent),
      style_(new CBoundsSliderStyle(QStyleFactory::create(QApplication::style()->objectName())))
{
    setStyle(style_);
    // The top margin of 56 pixels pushes the groove down, as grooveRect works within the contents
    // rectangle.
    setContentsMargins(10, 56, 10, 0);
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, QColor());
    setPalette(pal);
    // The range starts empty, so no handle is drawn and no span drag can start until a real range
    // is set.
    setMaximum(0);
    setMinimum(0);
}

CBoundsSpanSlider::~CBoundsSpanSlider()
{
    setStyle(nullptr);
    delete style_;
}

QStyleOptionSlider CBoundsSpanSlider::styleOption() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return opt;
}

QRect CBoundsSpanSlider::handleRect(bool lower) const
{
    const QStyleOptionSlider opt = styleOption();
    return style_->handleRect(&opt, this, lower);
}

// Uses the same style functions as the painting, so equal results mean that groove, band and
// handles land on the same pixels. The pressed state is not part of it.
CBoundsSpanSlider::Drawn CBoundsSpanSlider::drawnNow() const
{
    const QStyleOptionSlider opt = styleOption();
    Drawn d;
    d.groove = style_->grooveRect(&opt, this);
    d.empty = maximum() == minimum();
    if (!d.empty) {
        d.lower = style_->handleRect(&opt, this, true);
        d.upper = style_->handleRect(&opt, this, false);
        d.band = style_->bandRect(&opt, this);
    }
    return d;
}

void CBoundsSpanSlider::updateIfMoved()
{
    // With 86400 seconds over 600 pixels, one pixel stands for 144 seconds, so a step of one
    // second usually changes no rectangle and costs no repaint.
    if (!hasPainted_ || drawnNow() != painted_)
        update();
}

void CBoundsSpanSlider::paintEvent(QPaintEvent* event)
{
    painted_ = drawnNow();
    hasPainted_ = true;
    QxtSpanSlider::paintEvent(event);
}

void CBoundsSpanSlider::sliderChange(SliderChange change)
{
    // QAbstractSlider's own handler repaints on each change, so range and value changes are kept
    // from the base here.
    if (change == SliderRangeChange || change == SliderValueChange)
        updateIfMoved();
    else
        QxtSpanSlider::sliderChange(change);
}

void CBoundsSpanSlider::spanMoved() { updateIfMoved(); }

void CBoundsSpanSlider::mousePressEvent(QMouseEvent* event)
{
    const QStyleOptionSlider opt = styleOption();
    const QRect g = style_->grooveRect(&opt, this);
    const QRect L = style_->handleRect(&opt, this, true);
    const QRect U = style_->handleRect(&opt, this, false);
    if (maximum() != minimum()) {
        const double range = double(maximum()) - minimum();
        const double xl = g.left() + (double(lowerValue()) - minimum()) * g.width() / range;
        const double xu = g.left() + (double(upperValue()) - minimum()) * g.width() / range;
        const int x = event->pos().x();
        // A span drag starts strictly between the two values and off both handles. A groove of
        // zero width makes xl equal to xu, so the test fails and the division below never sees a
        // zero divisor.
        if (xl < x && x < xu && !L.contains(event->pos()) && !U.contains(event->pos())) {
            // The values at the press are kept so that each move is computed from them; rounding
            // errors do not add up during a long drag.
            dragLower_ = lowerValue();
            dragUpper_ = upperValue();
            dragX_ = x;
            spanDrag_ = true;
            valuesPerPixel_ = range / g.width();
            event->accept();
            return;
        }
    }
    spanDrag_ = false;
    // Set before the base handles the press, so that a repaint it causes already shows the right
    // picture.
    style_->setPressed(L.contains(event->pos()), U.contains(event->pos()));
    QxtSpanSlider::mousePressEvent(event);
}

void CBoundsSpanSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!spanDrag_) {
        QxtSpanSlider::mouseMoveEvent(event);
        return;
    }
    // Negative when the mouse moves right: at 144 seconds per pixel, going from x = 200 to 205
    // gives -720, and both values rise by 720.
    const double d = (double(dragX_) - event->pos().x()) * valuesPerPixel_;
    int lower = int(std::trunc(dragLower_ - d));
    int upper = int(std::trunc(dragUpper_ - d));
    // At either end the window stops and keeps its length.
    if (lower < minimum()) {
        lower = minimum();
        upper = dragUpper_ - dragLower_ + minimum();
    } else if (upper > maximum()) {
        upper = maximum();
        lower = maximum() - dragUpper_ + dragLower_;
    }
    // The order of the two calls matters: setLowerValue limits against the current upper value,
    // and setUpperValue against the current lower one.
    if (lower > dragLower_) {
        setUpperValue(upper);
        setLowerValue(lower);
    } else {
        setLowerValue(lower);
        setUpperValue(upper);
    }
    emit lowerPositionChanged(lower);
    emit upperPositionChanged(upper);
}

void CBoundsSpanSlider::mouseReleaseEvent(QMouseEvent* event)
{
    spanDrag_ = false;
    dragLower_ = dragUpper_ = dragX_ = 0;
    valuesPerPixel_ = 0;
    style_->setPressed(false, false);
    QxtSpanSlider::mouseReleaseEvent(event);
    // An explicit repaint is needed because updateIfMoved does not notice a change of the pressed
    // pictures alone.
    update();
}

void CBoundsSpanSlider::setLowerValue(int v)
{
    // The sum is unsigned so that a large time plus the span cannot overflow int. With an upper
    // value of 5000 and a minimum span of 300, a request for 4800 is held at 4700.
    if (std::uint32_t(v) + std::uint32_t(minimumSpan) > std::uint32_t(upperValue()))
        v = upperValue() - minimumSpan;
    QxtSpanSlider::setLowerValue(v);
}

void CBoundsSpanSlider::setUpperValue(int v)
{
    // The mirror case: with the lower value at 4000 and a span of 300, a request for 4100 becomes
    // 4300.
    if (std::uint32_t(lowerValue()) + std::uint32_t(minimumSpan) > std::uint32_t(v))
        v = lowerValue() + minimumSpan;
    QxtSpanSlider::setUpperValue(v);
}

// Unlike the two setters above, this applies no minimum span of its own.
void CBoundsSpanSlider::setSpan(int lower, int upper) { QxtSpanSlider::setSpan(lower, upper); }
