/*
 * Shared helpers that dress the information bubbles and fit text into their labels and buttons.
 * The frame functions give a bubble its background and one arrow picture for each side the mask
 * allows. The text functions measure with the widget's current font, so that font has to be final
 * before they are called.
 */
#include "info_common.h"

#include <controls/elided_label.h>
#include <controls/popup_info_base.h>
#include <shell/language_fonts.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

void setPopupFrame(CPopupInfoBaseWidget* popup, int sides, bool rightArrow)
{
    popup->setBackground(QPixmap(QStringLiteral(":/PopupWindow/background.png")), QMargins(14, 40, 14, 14),
                         QMargins(0, 0, 0, 0));
    if (sides & 1)
        popup->setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/top_arrow.png")), 1);
    // Bits 2 and 32 share the bottom arrow, as 8 and 16 share the right one. A mask of 3 sets the
    // top and bottom arrows.
    if (sides & (2 | 32))
        popup->setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/bottom_arrow.png")), 2);
    if (sides & 4)
        popup->setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/left_arrow.png")), 4);
    if (rightArrow && (sides & (8 | 16)))
        popup->setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/right_arrow.png")), 8);
}

void setPopupFrameAllArrows(CPopupInfoBaseWidget* popup, bool rightArrow)
{
    setPopupFrame(popup, 1 | 2 | 4 | 8, rightArrow);
}

int fittedLabelWidth(const QLabel* label, const QString& text)
{
    const int w = label->fontMetrics().horizontalAdvance(text);
    if (w > label->maximumWidth())
        return label->maximumWidth();
    if (w < label->minimumWidth())
        return label->minimumWidth();
    return w + 2;
}

void setElidedText(QAbstractButton* button, const QString& text, int width)
{
    const QString shown = button->fontMetrics().elidedText(text, Qt::ElideRight, width);
    button->setText(shown);
    button->setToolTip(shown != text ? plainToolTip(text) : QString());
}

void setElidedText(QLabel* label, const QString& text, int width)
{
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    // QLabel::setText is not virtual, so the cast is needed to reach the eliding label's own
    // version.
    if (auto* e = qobject_cast<CElidedLabel*>(label))
        e->setText(shown);
    else
        label->setText(shown);
    // An empty tip also clears one left over from an earlier, longer text.
    label->setToolTip(shown != text ? plainToolTip(text) : QString());
}

QString headerFontSize(const QFont& font, int chineseExtraPixels)
{
    const bool chinese = isChineseUiLanguage();
    // A font sized in points reports a pixel size of -1 and goes on to the next test. At 11 pixels
    // with 2 extra, the result is "13px" in Chinese and "11px" otherwise.
    if (font.pixelSize() > 0)
        return QString::number(font.pixelSize() + (chinese ? chineseExtraPixels : 0)) + QStringLiteral("px");
    if (font.pointSize() > 0)
        return QString::number(font.pointSize() + (chinese ? 1 : 0)) + QStringLiteral("pt");
    return QString();
}

void setTextWithTip(CElidedLabel* label, const QString& text)
{
    label->setText(text);
    const bool shortened = label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width();
    label->setToolTip(shortened ? plainToolTip(text) : QString());
}
