#pragma once
// Widths of number columns from a fixed sample text, so they keep their width while
// values change; and an eliding setter for labels.
#include <QString>

class QWidget;
class CCustomSpacingItemDelegate;
class CCustomSpacingItemDelegate2;
class CElidedLabel;

QString sampleValueText(bool perSecond, short decimals);
int valueColumnWidth(QWidget* widget, short decimals);
int numberColumnWidth(QWidget* widget, CCustomSpacingItemDelegate* delegate, short decimals);
int numberColumnWidth(QWidget* widget, CCustomSpacingItemDelegate2* delegate, short decimals);
int rateColumnWidth(QWidget* widget, CCustomSpacingItemDelegate* delegate);
int rateColumnWidth(QWidget* widget, CCustomSpacingItemDelegate2* delegate);
void setTextElidedToMaximumWidth(CElidedLabel* label, const QString& text);
