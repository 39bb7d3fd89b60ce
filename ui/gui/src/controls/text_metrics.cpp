/*
 * Works out pixel widths by measuring a made-up amount in the widget's current font. The width
 * functions build it with sampleValueText() and add a margin or the delegate's spacings, so a new
 * font or spacing means asking again.
 */
#include "text_metrics.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QWidget>

#include "elided_label.h"
#include "grid_delegates.h"

QString sampleValueText(bool perSecond, short decimals)
{
    QString text = "666";
    // Two decimals give "666.66"; zero or a negative count leaves out the point as well.
    if (decimals > 0)
        text += "." + QString(decimals, QChar('6'));
    text += " ";
    text += perSecond ? QCoreApplication::translate("Strings::Shared", "MB/s", "Megabytes symbol")
                      : QCoreApplication::translate("Strings::Shared", "MB", "Megabytes symbol");
    return text;
}

int valueColumnWidth(QWidget* widget, short decimals)
{
    return widget->fontMetrics().horizontalAdvance(sampleValueText(false, decimals)) + 10;
}

// A template because both delegate classes have these three fields under the same names.
template <typename Delegate>
static int spacings(const Delegate* d)
{
    return int(d->leftSpacing) + int(d->iconSpacing) + int(d->rightSpacing);
}

int numberColumnWidth(QWidget* widget, CCustomSpacingItemDelegate* delegate, short decimals)
{
    return widget->fontMetrics().horizontalAdvance(sampleValueText(false, decimals)) + spacings(delegate);
}

int numberColumnWidth(QWidget* widget, CCustomSpacingItemDelegate2* delegate, short decimals)
{
    return widget->fontMetrics().horizontalAdvance(sampleValueText(false, decimals)) + spacings(delegate);
}

int rateColumnWidth(QWidget* widget, CCustomSpacingItemDelegate* delegate)
{
    return widget->fontMetrics().horizontalAdvance(sampleValueText(true, 0)) + spacings(delegate);
}

int rateColumnWidth(QWidget* widget, CCustomSpacingItemDelegate2* delegate)
{
    return widget->fontMetrics().horizontalAdvance(sampleValueText(true, 0)) + spacings(delegate);
}

void setTextElidedToMaximumWidth(CElidedLabel* label, const QString& text)
{
    // The label is given the shortened text, so its text() returns that and not the original.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->maximumWidth()));
}
