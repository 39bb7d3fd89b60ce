// The application and host cells: members of CMoreButtonPainter that read the data model.
#include "more_button_painter.h"

#include "address_painters.h"
#include "app_pixmap.h"
#include "country_flag.h"
#include "local_data_proxy.h"

#include <app_descriptor.h>
#include <data_proxy.h>
#include <host_descriptor.h>
#include <traffic_queries.h>

#include <QPainter>

#include <algorithm>

namespace {

// A cell 20 high with an 11-pixel picture gives top + 4, as 9 / 2 rounds down. A picture taller
// than the cell starts above it.
int centredTop(const QRect& cell, int height) { return cell.top() + (cell.height() - height) / 2; }

void paintElided(QPainter* painter, const QRect& rect, const QString& text)
{
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width()));
}

}  // namespace

void CMoreButtonPainter::paintApp(QPainter* painter, const QRect& cell, const QPoint&, const AppDescriptor& app)
{
    QRect text = cell;
    const QPixmap pm = appPixmap(app);
    if (!pm.isNull()) {
        painter->drawPixmap(cell.left(), centredTop(cell, pm.height()), pm);
        // The text moves right only when there is an icon; without one the name starts at the
        // cell's left edge.
        text.setLeft(text.left() + pm.width() + 5);
    }
    paintElided(painter, text, app.displayName());
}

void CMoreButtonPainter::paintAppList(QPainter* painter, const QRect& cell, const QPoint& mousePos,
                                      const AppsStatistics& apps)
{
    if (apps.rows.empty())
        return;
    CDataProxy* proxy = rootLocalDataProxy();
    AppDescriptor app(-1);
    // The descriptor made with -1 is only a holder that findApp() fills. With no proxy or an
    // unknown id the cell stays blank.
    if (!proxy || !proxy->findApp(static_cast<std::int32_t>(apps.rows.front().id), app))
        return;
    QRect rest = cell;
    if (apps.rows.size() > 1) {
        const QPoint p = buttonTopLeft(cell);
        // The button carries the number of rows not shown: four rows give 3. The name then ends
        // five pixels before it.
        paint(painter, p, mousePos, quint32(apps.rows.size() - 1), false);
        rest.setRight(p.x() - 5);
    }
    paintApp(painter, rest, mousePos, app);
}

void CMoreButtonPainter::paintHostList(QPainter* painter, const QRect& cell, const QPoint& mousePos,
                                       const HostAppsStatistics& hosts)
{
    if (hosts.rows.empty())
        return;
    QRect text = cell;
    if (hosts.rows.size() > 1) {
        const QPoint p = buttonTopLeft(cell, painter);
        // size_t can be wider than 32 bits, so the count is capped before the cast, which would
        // otherwise wrap it.
        paint(painter, p, mousePos, quint32(std::min<std::size_t>(hosts.rows.size() - 1, 0xFFFFFFFFu)), true);
        text.setRight(p.x() - 5);
    }
    const HostAppsRow& first = hosts.rows.front();
    const QPixmap flag = countryFlagPixmap(first.region);
    painter->drawPixmap(text.left(), centredTop(text, flag.height()) + 1, flag);
    text.setLeft(text.left() + flag.width() + 5);
    // The length is passed explicitly, so the conversion does not depend on a terminating zero.
    paintElided(painter, text, QString::fromUtf8(first.host.data(), int(first.host.size())));
}

void paintHostCell(QPainter* painter, const QRect& cell, int, const HostDescriptor& host)
{
    // An empty or unknown country code still yields the fall-back picture, so there is no null
    // check here as there is in paintApp().
    const QPixmap flag =
        CCountryFlag::forCountry(QString::fromUtf8(host.countryCode.data(), int(host.countryCode.size()))).pixmap();
    painter->drawPixmap(cell.left(), centredTop(cell, flag.height()), flag);
    paintElided(painter, cell.adjusted(flag.width() + 5, 0, 0, 0), host.displayName());
}
