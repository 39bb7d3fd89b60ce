/*
 * Paints a button as a stack of state pictures that cross-fade, with icon and text on top. The
 * animation object watches the button, works out a state code and emits the signal of that state;
 * a state machine answers by animating the opacity of the frames, and the steps of the fade ask
 * the button to repaint. The renderer catches the paint event, lets the animation draw the stack
 * and adds icon and text. Codes are 0 normal, 1 pressed, 2 hover, 3 disabled and 4 focus. Limits
 * from setStateValue must be in place before setAnimationDuration, which builds and starts the
 * machine.
 */
#include "push_button_customizer.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>

#include "ninepatch.h"

namespace {
using stateSignal_t = void (PushButtonCustomizerAnimation::*)();
// Indexed by state code, so the order must agree with emitStateSignal.
const stateSignal_t stateSignals[5] = {
    &PushButtonCustomizerAnimation::normalActivated, &PushButtonCustomizerAnimation::pressedActivated,
    &PushButtonCustomizerAnimation::hoverActivated, &PushButtonCustomizerAnimation::disabledActivated,
    &PushButtonCustomizerAnimation::focusActivated};
}  // namespace

PushButtonCustomizerAnimation::PushButtonCustomizerAnimation(QAbstractButton* button, const QImage& normal,
                                                             const QImage& hover, const QImage& pressed)
    : QObject(button), base_(QPixmap::fromImage(normal)), button_(button)
{
    const QPixmap n = base_, h = QPixmap::fromImage(hover), p = QPixmap::fromImage(pressed);
    // Disabled and focus share the normal picture. The frames have no parent, so the destructor
    // deletes them.
    frames_ << new PushButtonCustomizerAnimationFrame(3, n) << new PushButtonCustomizerAnimationFrame(4, n)
            << new PushButtonCustomizerAnimationFrame(0, n) << new PushButtonCustomizerAnimationFrame(1, p)
            << new PushButtonCustomizerAnimationFrame(2, h);
    connect(button, &QAbstractButton::clicked, this, &PushButtonCustomizerAnimation::updateNeeded);
    connect(button, &QAbstractButton::toggled, this, &PushButtonCustomizerAnimation::updateNeeded);
}

PushButtonCustomizerAnimation::~PushButtonCustomizerAnimation()
{
    if (filtering)
        button_->removeEventFilter(this);
    machine_.stop();
    qDeleteAll(frames_);
}

void PushButtonCustomizerAnimation::setAnimationDuration(int d)
{
    QState* states[5];
    for (int code = 0; code < 5; ++code) {
        states[code] = new QState(&machine_);
        // Entering a state leaves its own frame opaque and the others clear.
        for (PushButtonCustomizerAnimationFrame* f : frames_)
            states[code]->assignProperty(f, "opacity", f->state_ == code ? 1.0 : 0.0);
    }
    for (int from = 0; from < 5; ++from)
        for (int to = 0; to < 5; ++to) {
            if (from == to)
                continue;
            QSignalTransition* t = states[from]->addTransition(this, stateSignals[to], states[to]);
            // The smallest of d and the caps of both ends wins: with d 200 and a cap of 50 on
            // state 1, going 0 to 1 or 1 to 2 takes 50 ms, and 0 to 2 takes 200.
            int duration = d;
            if (caps.contains(from) && caps[from] < duration)
                duration = caps[from];
            if (caps.contains(to) && caps[to] < duration)
                duration = caps[to];
            for (PushButtonCustomizerAnimationFrame* f : frames_) {
                if (f->state_ != to && f->state_ != from)
                    continue;
                auto* a = new QPropertyAnimation(f, "opacity", this);
                a->setDuration(duration);
                if (f->state_ == to) {
                    a->setStartValue(0.0);
                    a->setEndValue(1.0);
                    // The new picture appears early and the old one goes late, so the background
                    // hardly shines through. Halfway, the new one is at about 0.71 and the old one
                    // still at about 0.88, which together cover some 96 percent.
                    a->setEasingCurve(QEasingCurve::OutSine);
                    // Both fades of a transition last equally long, so repainting on one of them
                    // is enough.
                    connect(a, &QVariantAnimation::valueChanged, button_, qOverload<>(&QWidget::update));
                } else {
                    a->setStartValue(1.0);
                    a->setEndValue(0.0);
                    a->setEasingCurve(QEasingCurve::InCubic);
                }
                t->addAnimation(a);
            }
        }
    button_->installEventFilter(this);
    filtering = true;
    // Must agree with the machine's initial state, since setState emits nothing for an unchanged
    // code.
    state_ = 0;
    machine_.setInitialState(states[0]);
    machine_.start();
}

bool PushButtonCustomizerAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == button_) {
        switch (event->type()) {
        case QEvent::EnabledChange:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::MouseButtonPress:
        // Qt calls the filter installed last first. PushButtonCustomizer installs the renderer's
        // filter in its constructor and this one in setAnimationDuration, so the state is up to
        // date before the renderer paints and swallows the event.
        case QEvent::Paint:
            updateNeeded();
            break;
        default:
            break;
        }
    }
    return false;
}

// The order of the tests is the priority: disabled beats checked, checked beats the pointer, and
// the pointer beats focus. Cursor and mouse buttons are polled, not taken from an event, so
// signals can call this too.
void PushButtonCustomizerAnimation::updateNeeded()
{
    int code = 0;
    if (!button_->isEnabled())
        code = 3;
    else if (button_->isChecked())
        code = 1;
    else if (button_->rect().contains(button_->mapFromGlobal(QCursor::pos())))
        code = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? 1 : 2;
    else if (button_->hasFocus())
        code = 4;
    if (code != state_)
        setState(code);
}

void PushButtonCustomizerAnimation::setState(int code)
{
    if (code == state_)
        return;
    state_ = code;
    for (int i = 0; i < frames_.size(); ++i)
        if (frames_[i]->state_ == code) {
            // The current frame goes to the front, which paint() draws last, and the previous one
            // stays right beneath it for the fade. From the order 3, 4, 0, 1, 2, state 2 gives 2,
            // 3, 4, 0, 1, and then state 1 gives 1, 2, 3, 4, 0.
            frames_.move(i, 0);
            break;
        }
    emitStateSignal(code);
}

void PushButtonCustomizerAnimation::emitStateSignal(int code)
{
    switch (code) {
    case 0:
        emit normalActivated();
        break;
    case 1:
        emit pressedActivated();
        break;
    case 2:
        emit hoverActivated();
        break;
    case 3:
        emit disabledActivated();
        break;
    case 4:
        emit focusActivated();
        break;
    default:
        break;
    }
}

// Draws from the last frame to the first, skipping clear ones. Null margins select plain
// stretching instead of the nine-patch.
void PushButtonCustomizerAnimation::paint(QPainter* painter, const QRect& rect)
{
    const bool ninePatch = !margins_.isNull();
    for (int i = frames_.size() - 1; i >= 0; --i) {
        const PushButtonCustomizerAnimationFrame* f = frames_[i];
        if (f->opacity_ == 0.0)
            continue;
        painter->setOpacity(f->opacity_);
        if (ninePatch)
            drawNinePatch(f->picture_, margins_, painter, rect);
        else
            painter->drawPixmap(rect,
                                f->picture_.scaled(button_->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
        if (i == 0)
            painter->setOpacity(1.0);
    }
    painter->setOpacity(1.0);
}

PushButtonCustomizerRenderer::PushButtonCustomizerRenderer(QAbstractButton* button,
                                                           PushButtonCustomizerAnimation* animation)
    : button_(button), animation_(animation)
{
    button->installEventFilter(this);
}

PushButtonCustomizerRenderer::~PushButtonCustomizerRenderer()
{
    // The button may be destroyed before the renderer; the QPointer is null then.
    if (button_)
        button_->removeEventFilter(this);
}

bool PushButtonCustomizerRenderer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == button_ && event->type() == QEvent::Paint) {
        paintButton();
        // Returning true keeps the button from painting itself. With buttonPainting on, its own
        // painting follows on top of this one.
        return !buttonPainting;
    }
    return false;
}

void PushButtonCustomizerRenderer::paintButton()
{
    // Qt lets a widget be painted only while its paint event is handled, so call this just from
    // there.
    QPainter painter(button_);
    QRect area = button_->rect();
    area.setLeft(area.left() + m_padLeft);
    area.setRight(area.right() - m_padRight);
    area.setTop(area.top() + padTop);
    area.setBottom(area.bottom() - m_padBottom);
    animation_->paint(&painter, area);

    QRect iconRect(area.left() + iconLeft_, 0, 0, 0);
    QRect textRect(0, 0, 0, 0);
    const QIcon icon = button_->icon();
    if (!icon.isNull()) {
        const int state = animation_->state();
        const QIcon::Mode mode = state == 0 ? QIcon::Normal : state == 3 ? QIcon::Disabled : QIcon::Active;
        const QIcon::State iconState = mode == QIcon::Disabled ? QIcon::Off : QIcon::On;
        const QSize size = icon.actualSize(button_->iconSize(), mode, iconState);
        iconRect.setWidth(size.width());
        // The offsets bound a vertical band, and the icon is centred in it: 16 high in a band of
        // 30, it moves down by 7. Top alignment ignores the bottom offset, bottom alignment the
        // top one.
        iconRect.setBottom(area.bottom() - (iconVAlign == Qt::AlignTop ? 0 : m_iconBottom));
        iconRect.setTop(iconVAlign == Qt::AlignBottom ? area.top() : iconTop);
        iconRect.translate(0, (iconRect.height() - size.height()) / 2);
        iconRect.setHeight(size.height());
        painter.drawPixmap(iconRect, icon.pixmap(button_->iconSize(), mode, iconState));
        // Makes right() the start of the text; the + 1 is needed because right() is the last
        // column inside. An icon at x 8, 16 wide, ends at 23, and a spacing of 4 puts the text at
        // 28.
        iconRect.setRight(iconRect.right() + iconSpacing_ + 1);
    }
    // Without an icon, iconRect still has no width, and iconSpacing_ plays no part.
    textRect.moveLeft(iconRect.right());
    textRect.setWidth(area.width() - textRight_ - textRect.left());
    textRect.setBottom(area.bottom() - (textVAlign == Qt::AlignTop ? 0 : m_textBottom));
    textRect.setTop(textVAlign == Qt::AlignBottom ? area.top() : textTop);
    lastTextRect = textRect;
    painter.setPen(button_->palette().color(QPalette::ButtonText));
    painter.setFont(button_->font());
    painter.drawText(textRect, textVAlign | textHAlign, button_->text());
}

PushButtonCustomizer::PushButtonCustomizer(QAbstractButton* button, const QImage& normal, const QImage& hover,
                                           const QImage& pressed)
    : animation(new PushButtonCustomizerAnimation(button, normal, hover, pressed)),
      renderer(new PushButtonCustomizerRenderer(button, animation))
{}

// The animation is a child of the button and goes with it; the renderer has no parent.
PushButtonCustomizer::~PushButtonCustomizer() { delete renderer; }

void PushButtonCustomizer::setStateValue(int state, int ms) { animation->setStateValue(state, ms); }
void PushButtonCustomizer::setNinePatchMargins(bool on, const QMargins& m)
{
    // Null margins are how paint() tells the modes apart, so all-zero margins act like off.
    animation->setNinePatchMargins(on ? m : QMargins());
}
void PushButtonCustomizer::setAnimationDuration(int ms) { animation->setAnimationDuration(ms); }
// This and the setters below only store values; they show at the button's next paint.
void PushButtonCustomizer::setPadding(int left, int top, int right, int bottom)
{
    renderer->m_padLeft = left;
    renderer->padTop = top;
    renderer->m_padRight = right;
    renderer->m_padBottom = bottom;
}
void PushButtonCustomizer::setSpacing(int iconLeft, int iconToText, int textRight)
{
    renderer->iconLeft_ = iconLeft;
    renderer->iconSpacing_ = iconToText;
    renderer->textRight_ = textRight;
}
void PushButtonCustomizer::setIconOffset(int top, int bottom)
{
    renderer->iconTop = top;
    renderer->m_iconBottom = bottom;
}
void PushButtonCustomizer::setTextOffset(int top, int bottom)
{
    renderer->textTop = top;
    renderer->m_textBottom = bottom;
}
void PushButtonCustomizer::setTextAlignment(int a)
{
    // Qt keeps vertical alignment flags in the high four bits and horizontal ones in the low four:
    // AlignCenter, 0x84, splits into 0x80 and 0x04.
    renderer->textVAlign = a & 0xF0;
    renderer->textHAlign = a & 0x0F;
}
void PushButtonCustomizer::setIconAlignment(int a) { renderer->iconVAlign = a & 0xF0; }
void PushButtonCustomizer::setButtonPaintingEnabled(bool on) { renderer->buttonPainting = on; }
