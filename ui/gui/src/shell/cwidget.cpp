/*
 * Paints the style's widget background and turns show and hide events into two opposite signals,
 * emitted before QWidget's own handler runs.
 */
#include "cwidget.h"

#include <QPainter>
#include <QStyleOption>

CWidget::CWidget(QWidget* parent) : QWidget(parent) {}

void CWidget::paintEvent(QPaintEvent* event)
{
    // Without this a QWidget subclass ignores "background" rules of its style sheet.
    QStyleOption opt;
    opt.initFrom(this);
    {
        // The braces end this painter before the base class handles the event.
        QPainter p(this);
        style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    }
    QWidget::paintEvent(event);
}

void CWidget::showEvent(QShowEvent* event)
{
    emit shown(true);
    emit hidden(false);
    QWidget::showEvent(event);
}

void CWidget::hideEvent(QHideEvent* event)
{
    emit shown(false);
    emit hidden(true);
    QWidget::hideEvent(event);
}
