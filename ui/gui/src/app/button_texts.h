#pragma once
// Texts on the main window's buttons: fitted to the button's width, with the whole text as
// its tip when it had to be cut.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QString>

inline void fitButtonText(QWidget* w, const QString& text, int padding)
{
    auto* button = static_cast<QAbstractButton*>(w);
    const int tw = button->fontMetrics().horizontalAdvance(text);
    const int maxW = button->maximumWidth();
    if (maxW - padding < tw) {
        button->setFixedWidth(maxW);
        button->setText(button->fontMetrics().elidedText(text, Qt::ElideRight, maxW - padding));
    } else {
        button->setFixedWidth(tw < button->minimumWidth() - padding ? button->minimumWidth() : tw + padding);
        button->setText(text);
    }
}

inline void tipIfElided(QAbstractButton* b, const QString& full)
{
    if (b->text() != full)
        b->setToolTip(full);
}
