/*
 * Lets QLabel paint its own content first, then fills the text's outline over it; setTextAndFont
 * stores both inputs and asks for the repaint.
 */
#include "alert_settings_label.h"

#include <QPainter>
#include <QPainterPath>

CAlertSettingsLabel::CAlertSettingsLabel(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void CAlertSettingsLabel::setTextAndFont(const QString& text, const QFont& font)
{
    text_ = text;
    // Only family, size and weight are taken over, so italic or underline in the caller's font is
    // dropped.
    font_ = QFont(font.family(), font.pointSize(), font.weight());
    update();
}

void CAlertSettingsLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (text_.isEmpty())
        return;
    const QFontMetrics fm(font_);
    const int halfWidth = fm.horizontalAdvance(text_) / 2;  // whole pixels, as the text was always placed
    QPainterPath path;
    path.addText(QPointF(rect().center().x() - halfWidth, fm.height() + 1), font_, text_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillPath(path, Qt::white);
}
