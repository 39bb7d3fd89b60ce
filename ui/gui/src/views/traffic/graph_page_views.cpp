#include "graph_page_views.h"

#include <shell/formatting.h>

#include <QPainter>

void TrafficView::setInterval(time_t start, time_t end, int startMs, int endMs, std::int32_t appId,
                              std::int32_t typeId)
{
    start_ = start;
    end_ = end;
    startMs_ = startMs;
    endMs_ = endMs;
    appId_ = appId;
    typeId_ = typeId;
    update();
}

void TrafficView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xe9, 0xf8, 0xfa));
    p.setPen(QColor(0xdd, 0xeb, 0xed));
    for (int x = width() / 8; x < width(); x += width() / 8 > 0 ? width() / 8 : width())
        p.drawLine(x, 0, x, height());
    for (int y = height() / 4; y < height(); y += height() / 4 > 0 ? height() / 4 : height())
        p.drawLine(0, y, width(), y);
}

CPlaceholderPage::CPlaceholderPage(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
}

void CPlaceholderPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf0, 0xf0, 0xf0));
}
