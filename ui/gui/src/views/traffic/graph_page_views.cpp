/*
 * A named blank page that paints its whole area in one light grey.
 */
#include "graph_page_views.h"

#include <QPainter>

CPlaceholderPage::CPlaceholderPage(const QString& name, QWidget* parent) : QWidget(parent) { setObjectName(name); }

void CPlaceholderPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf0, 0xf0, 0xf0));
}
