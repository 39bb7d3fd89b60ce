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
const char* const stateSignals[5] = {
    SIGNAL(normalActivated()), SIGNAL(pressedActivated()), SIGNAL(hoverActivated()),
    SIGNAL(disabledActivated()), SIGNAL(focusActivated())};
}

PushButtonCustomizerAnimation::PushButtonCustomizerAnimation(QAbstractButton* button, const QImage& normal,
                                                             const QImage& hover, const QImage& pressed)
    : QObject(button), m_base(QPixmap::fromImage(normal)), m_button(button)
{
    const QPixmap n = m_base, h = QPixmap::fromImage(hover), p = QPixmap::fromImage(pressed);
    m_frames << new PushButtonCustomizerAnimationFrame(3, n) << new PushButtonCustomizerAnimationFrame(4, n)
             << new PushButtonCustomizerAnimationFrame(0, n) << new PushButtonCustomizerAnimationFrame(1, p)
             << new PushButtonCustomizerAnimationFrame(2, h);
    connect(button, SIGNAL(clicked()), this, SLOT(updateNeeded()));
    connect(button, SIGNAL(toggled(bool)), this, SLOT(updateNeeded()));
}

PushButtonCustomizerAnimation::~PushButtonCustomizerAnimation()
{
    if (m_filtering)
        m_button->removeEventFilter(this);
    m_machine.stop();
    qDeleteAll(m_frames);
}

void PushButtonCustomizerAnimation::setAnimationDuration(int d)
{
    QState* states[5];
    for (int code = 0; code < 5; ++code) {
        states[code] = new QState(&m_machine);
        for (PushButtonCustomizerAnimationFrame* f : m_frames)
            states[code]->assignProperty(f, "opacity", f->m_state == code ? 1.0 : 0.0);
    }
    for (int from = 0; from < 5; ++from)
        for (int to = 0; to < 5; ++to) {
            if (from == to)
                continue;
            QSignalTransition* t = states[from]->addTransition(this, stateSignals[to], states[to]);
            int duration = d;
            if (m_caps.contains(from) && m_caps[from] < duration)
                duration = m_caps[from];
            if (m_caps.contains(to) && m_caps[to] < duration)
                duration = m_caps[to];
            for (PushButtonCustomizerAnimationFrame* f : m_frames) {
                if (f->m_state != to && f->m_state != from)
                    continue;
                auto* a = new QPropertyAnimation(f, "opacity", this);
                a->setDuration(duration);
                if (f->m_state == to) {
                    a->setStartValue(0.0);
                    a->setEndValue(1.0);
                    a->setEasingCurve(QEasingCurve::OutSine);
                    connect(a, SIGNAL(valueChanged(const QVariant&)), m_button, SLOT(update()));
                } else {
                    a->setStartValue(1.0);
                    a->setEndValue(0.0);
                    a->setEasingCurve(QEasingCurve::InCubic);
                }
                t->addAnimation(a);
            }
        }
    m_button->installEventFilter(this);
    m_filtering = true;
    m_state = 0;
    m_machine.setInitialState(states[0]);
    m_machine.start();
}

bool PushButtonCustomizerAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_button) {
        switch (event->type()) {
        case QEvent::EnabledChange:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::MouseButtonPress:
        case QEvent::Paint:
            updateNeeded();
            break;
        default:
            break;
        }
    }
    return false;
}

void PushButtonCustomizerAnimation::updateNeeded()
{
    int code = 0;
    if (!m_button->isEnabled())
        code = 3;
    else if (m_button->isChecked())
        code = 1;
    else if (m_button->rect().contains(m_button->mapFromGlobal(QCursor::pos())))
        code = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? 1 : 2;
    else if (m_button->hasFocus())
        code = 4;
    if (code != m_state)
        setState(code);
}

void PushButtonCustomizerAnimation::setState(int code)
{
    if (code == m_state)
        return;
    m_state = code;
    for (int i = 0; i < m_frames.size(); ++i)
        if (m_frames[i]->m_state == code) {
            m_frames.move(i, 0);
            break;
        }
    emitStateSignal(code);
}

void PushButtonCustomizerAnimation::emitStateSignal(int code)
{
    switch (code) {
    case 0: emit normalActivated(); break;
    case 1: emit pressedActivated(); break;
    case 2: emit hoverActivated(); break;
    case 3: emit disabledActivated(); break;
    case 4: emit focusActivated(); break;
    default: break;
    }
}

void PushButtonCustomizerAnimation::paint(QPainter* painter, const QRect& rect)
{
    const bool ninePatch = !m_margins.isNull();
    for (int i = m_frames.size() - 1; i >= 0; --i) {
        const PushButtonCustomizerAnimationFrame* f = m_frames[i];
        if (f->m_opacity == 0.0)
            continue;
        painter->setOpacity(f->m_opacity);
        if (ninePatch)
            drawNinePatch(f->m_picture, m_margins, painter, rect);
        else
            painter->drawPixmap(rect, f->m_picture.scaled(m_button->size(), Qt::IgnoreAspectRatio,
                                                           Qt::FastTransformation));
        if (i == 0)
            painter->setOpacity(1.0);
    }
    painter->setOpacity(1.0);
}

PushButtonCustomizerRenderer::PushButtonCustomizerRenderer(QAbstractButton* button,
                                                           PushButtonCustomizerAnimation* animation)
    : m_button(button), m_animation(animation)
{
    button->installEventFilter(this);
}

PushButtonCustomizerRenderer::~PushButtonCustomizerRenderer()
{
    if (m_button)
        m_button->removeEventFilter(this);
}

bool PushButtonCustomizerRenderer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_button && event->type() == QEvent::Paint) {
        paintButton();
        return !m_buttonPainting;
    }
    return false;
}

void PushButtonCustomizerRenderer::paintButton()
{
    QPainter painter(m_button);
    QRect area = m_button->rect();
    area.setLeft(area.left() + m_padLeft);
    area.setRight(area.right() - m_padRight);
    area.setTop(area.top() + m_padTop);
    area.setBottom(area.bottom() - m_padBottom);
    m_animation->paint(&painter, area);

    QRect iconRect(area.left() + m_iconLeft, 0, 0, 0);
    QRect textRect(0, 0, 0, 0);
    const QIcon icon = m_button->icon();
    if (!icon.isNull()) {
        const int state = m_animation->state();
        const QIcon::Mode mode = state == 0 ? QIcon::Normal : state == 3 ? QIcon::Disabled : QIcon::Active;
        const QIcon::State iconState = mode == QIcon::Disabled ? QIcon::Off : QIcon::On;
        const QSize size = icon.actualSize(m_button->iconSize(), mode, iconState);
        iconRect.setWidth(size.width());
        iconRect.setBottom(area.bottom() - (m_iconVAlign == Qt::AlignTop ? 0 : m_iconBottom));
        iconRect.setTop(m_iconVAlign == Qt::AlignBottom ? area.top() : m_iconTop);
        iconRect.translate(0, (iconRect.height() - size.height()) / 2);
        iconRect.setHeight(size.height());
        painter.drawPixmap(iconRect, icon.pixmap(m_button->iconSize(), mode, iconState));
        iconRect.setRight(iconRect.right() + m_iconSpacing + 1);
    }
    textRect.moveLeft(iconRect.right());
    textRect.setWidth(area.width() - m_textRight - textRect.left());
    textRect.setBottom(area.bottom() - (m_textVAlign == Qt::AlignTop ? 0 : m_textBottom));
    textRect.setTop(m_textVAlign == Qt::AlignBottom ? area.top() : m_textTop);
    m_lastTextRect = textRect;
    painter.setPen(m_button->palette().color(QPalette::ButtonText));
    painter.setFont(m_button->font());
    painter.drawText(textRect, m_textVAlign | m_textHAlign, m_button->text());
}

PushButtonCustomizer::PushButtonCustomizer(QAbstractButton* button, const QImage& normal, const QImage& hover,
                                           const QImage& pressed)
    : animation(new PushButtonCustomizerAnimation(button, normal, hover, pressed)),
      renderer(new PushButtonCustomizerRenderer(button, animation))
{
}

PushButtonCustomizer::~PushButtonCustomizer()
{
    delete renderer;
}

void PushButtonCustomizer::setStateValue(int state, int ms) { animation->setStateValue(state, ms); }
void PushButtonCustomizer::setNinePatchMargins(bool on, const QMargins& m)
{
    animation->setNinePatchMargins(on ? m : QMargins());
}
void PushButtonCustomizer::setAnimationDuration(int ms) { animation->setAnimationDuration(ms); }
void PushButtonCustomizer::setPadding(int left, int top, int right, int bottom)
{
    renderer->m_padLeft = left;
    renderer->m_padTop = top;
    renderer->m_padRight = right;
    renderer->m_padBottom = bottom;
}
void PushButtonCustomizer::setSpacing(int iconLeft, int iconToText, int textRight)
{
    renderer->m_iconLeft = iconLeft;
    renderer->m_iconSpacing = iconToText;
    renderer->m_textRight = textRight;
}
void PushButtonCustomizer::setIconOffset(int top, int bottom)
{
    renderer->m_iconTop = top;
    renderer->m_iconBottom = bottom;
}
void PushButtonCustomizer::setTextOffset(int top, int bottom)
{
    renderer->m_textTop = top;
    renderer->m_textBottom = bottom;
}
void PushButtonCustomizer::setTextAlignment(int a)
{
    renderer->m_textVAlign = a & 0xF0;
    renderer->m_textHAlign = a & 0x0F;
}
void PushButtonCustomizer::setIconAlignment(int a) { renderer->m_iconVAlign = a & 0xF0; }
void PushButtonCustomizer::setButtonPaintingEnabled(bool on) { renderer->m_buttonPainting = on; }
