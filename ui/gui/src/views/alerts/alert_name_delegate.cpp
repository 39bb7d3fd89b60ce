/*
 * Draws a row of the alert list as a card, with a group header above the first row of each group,
 * and opens the detail popups under the mouse. Grouping is derived from the sort model's current
 * role by comparing neighbouring rows, so nothing about groups is stored. paint() and
 * editorEvent() divide the row with the same rectangle helpers, and a change to one must keep the
 * other in step. The button painters are shared by all rows, so they are given the cell and the
 * mouse position on each call.
 */
#include "alert_name_delegate.h"

#include "alert_cells.h"
#include "alerts_info_model.h"

#include <alerts_data.h>
#include <controls/country_flag.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>

#include <views/info/app_info_popup.h>
#include <views/info/app_list_popup.h>
#include <views/info/dns_list_popup.h>
#include <views/info/host_info_popup.h>
#include <views/info/host_list_popup.h>
#include <views/info/info_common.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <QSortFilterProxyModel>

namespace {

const QPixmap& headerBackground()
{
    // Like the pixmaps below, loaded at the first call, since a QPixmap needs the application
    // object, and then kept.
    static const QPixmap pm(QStringLiteral(":/AlertsTab/sort_header_bg.png"));
    return pm;
}
const QPixmap& awayOverlay()
{
    static const QPixmap pm(QStringLiteral(":/Alerts/away_small.png"));
    return pm;
}
const QPixmap& arrowDown()
{
    static const QPixmap pm(QStringLiteral(":/Shared/arrow_down.png"));
    return pm;
}
const QPixmap& arrowUp()
{
    static const QPixmap pm(QStringLiteral(":/Shared/arrow_up.png"));
    return pm;
}

const QSortFilterProxyModel* sortModel(const QModelIndex& index)
{
    // Null when the view shows a model without a sorting proxy; the callers then draw no headers.
    return qobject_cast<const QSortFilterProxyModel*>(index.model());
}

// Whether two rows of the sort model are in one group: the same local day in date mode,
// equal keys otherwise.
bool sameGroup(const QSortFilterProxyModel* m, const QModelIndex& a, const QModelIndex& b)
{
    const int role = m->sortRole();
    // Times are compared by their local day: 23:59 and 00:01 fall into two groups although two
    // minutes apart, while 00:01 and 23:58 of one day share a group.
    if (role == CAlertsInfoModel::TimeRole)
        return localDayStart(a.data(role).toLongLong()) == localDayStart(b.data(role).toLongLong());
    return a.data(role) == b.data(role);
}

bool refersToApp(const AlertInfo& a) { return a.hasApp(); }

// The application cell reads only the ids of the report's rows.
AppsStatistics appIds(const AppHostsStatistics& apps)
{
    AppsStatistics out;
    for (const AppHostsRow& r : apps.rows) {
        AppStatRow row;
        row.id = r.id;
        out.rows.push_back(row);
    }
    return out;
}

QVector<IpAdress> vectorOf(const QList<IpAdress>& list) { return QVector<IpAdress>(list.begin(), list.end()); }

}  // namespace

QString capitalizeFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The rest of the text is lowered as well: "VLC media player" would become "Vlc media player",
    // which is why headerLabel() leaves application names alone.
    QString s = text.toLower();
    s[0] = s[0].toUpper();
    return s;
}

CAlertNameDelegate::CAlertNameDelegate(QAbstractItemView* view, const QColor& gridColour,
                                       const QColor& selectedGridColour)
    : CCustomGridItemDelegate(view, gridColour, selectedGridColour, 0)
{
    customContent = true;
    // Without tracking, the viewport gets mouse moves only while a button is held, and the hover
    // popups in editorEvent() would not open.
    view->setMouseTracking(true);
}

QString CAlertNameDelegate::headerLabel(const QString& text, int sortRole)
{
    // A program's name is spelled as its file or its entry spells it (curl, VLC media player).
    if (sortRole == CAlertsInfoModel::AppIdRole)
        return text;
    return capitalizeFirst(text);
}

bool CAlertNameDelegate::isGroupStart(const QModelIndex& index)
{
    const QSortFilterProxyModel* m = sortModel(index);
    if (!m)
        return false;
    // The first row has no neighbour above to compare with and opens a group by definition.
    if (index.row() == 0)
        return true;
    return !sameGroup(m, index, index.sibling(index.row() - 1, index.column()));
}

bool CAlertNameDelegate::continuesGroup(const QModelIndex& index)
{
    const QSortFilterProxyModel* m = sortModel(index);
    // The last row counts as continuing, so paint() draws its bottom line. A row followed by
    // another group gets none, as the next header borders it.
    if (!m || index.row() + 1 >= m->rowCount())
        return true;
    return sameGroup(m, index, index.sibling(index.row() + 1, index.column()));
}

bool CAlertNameDelegate::nextRowUnread(const QModelIndex& index)
{
    if (index.row() + 1 >= index.model()->rowCount())
        return false;
    // The sibling is read through the same model, so "next" means next in the sorted order on
    // screen.
    const std::optional<AlertInfo> next = alertOf(index.sibling(index.row() + 1, index.column()));
    return next && (next->flags() & CAlertsData::Read) == 0;
}

QRect CAlertNameDelegate::detailsRect(const QRect& r)
{
    const int w = r.width();
    // 27 percent of the width, held between 190 and 280: a row 600 wide gives 190 (not 162), 1000
    // gives 270 and 1200 gives 280. The last 13 pixels on the right are left free, so at 1000 the
    // column runs from 730 to 986.
    const int d = std::clamp(w * 27 / 100, 190, 280);
    return QRect(QPoint(r.left() + w - d, r.top()), QPoint(r.right() - 13, r.bottom()));
}

QRect CAlertNameDelegate::upperLine(const QRect& d) const
{
    // Two buttons are spread with about equal gaps above, between and below. With a height of 72
    // and buttons of 20 the gap is (72 - 40) / 3 = 10, so this line covers rows 0 to 41 and
    // lowerLine() rows 30 to 71. The two overlap, but content 20 high centred in them lies at 11
    // and 41, clear of each other.
    const int b = hostButton_.size().height();
    return d.adjusted(0, 0, 0, -((d.height() - 2 * b) / 3 + b));
}

QRect CAlertNameDelegate::lowerLine(const QRect& d) const
{
    const int b = hostButton_.size().height();
    return d.adjusted(0, (d.height() - 2 * b) / 3 + b, 0, 0);
}

QRect CAlertNameDelegate::hostLineRect(const QRect& d, const AlertInfo& a) const
{
    switch (a.type()) {
    case AlertInfo::NetworkAccess:
    case AlertInfo::SuspiciousHosts:
    case AlertInfo::Ipnet:
        // The host moves to the upper line only when an application needs the lower one; alone it
        // is centred in the whole column.
        return refersToApp(a) ? upperLine(d) : d;
    case AlertInfo::AwayReport:
        if (const IntervalDetails* r = a.awayReport())
            return r->apps.rows.empty() ? d : upperLine(d);
        return {};
    default:
        // An empty rectangle contains no point, so the hover code needs no separate check for
        // types without a host line.
        return {};
    }
}

QRect CAlertNameDelegate::appLineRect(const QRect& d, const AlertInfo& a) const
{
    switch (a.type()) {
    case AlertInfo::NetworkAccess:
    case AlertInfo::SuspiciousHosts:
        return lowerLine(d);
    case AlertInfo::AwayReport:
        // The mirror of hostLineRect(): a report with both lists puts hosts above and applications
        // below, and a single list takes the whole column.
        if (const IntervalDetails* r = a.awayReport())
            return r->hosts.rows.empty() ? d : lowerLine(d);
        return {};
    default:
        return refersToApp(a) ? d : QRect();
    }
}

QRect CAlertNameDelegate::newServersRect(const QRect& d, const AlertInfo& a) const
{
    return a.hasRemovedDnsAddresses() ? upperLine(d) : d;
}

QRect CAlertNameDelegate::oldServersRect(const QRect& d, const AlertInfo& a) const
{
    const int b = dnsButton_.size().height();
    // The offset differs from lowerLine(): with a height of 72 and a button of 20 it is (72 - 20)
    // / 3 + 20 = 37. Without added servers the removed ones take the whole column.
    return a.hasAddedDnsAddresses() ? d.adjusted(0, (d.height() - b) / 3 + b, 0, 0) : d;
}

QSize CAlertNameDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The width is the stretched column's; laying out the title for it on every row
    // would cost the header's resize to contents a text layout per alert.
    return QSize(option.rect.width(), isGroupStart(index) ? 102 : 72);
}

bool CAlertNameDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    const std::optional<AlertInfo> alert = alertOf(index);
    QWidget* port = view_ ? view_->viewport() : nullptr;
    if (alert && port) {
        const bool mouseEvent = event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress;
        // Only these two event types are cast to QMouseEvent here; for others the position comes
        // from the cursor, in the viewport's coordinates like option.rect.
        const QPoint mouse = mouseEvent ? static_cast<QMouseEvent*>(event)->pos() : port->mapFromGlobal(QCursor::pos());
        // A move names no button of its own; the buttons held during it are buttons().
        const bool move =
            event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->button() == Qt::NoButton;
        QRect item = option.rect;
        // Takes off the header as paint() does, so that the rectangles below lie where the details
        // were drawn.
        if (isGroupStart(index))
            item.setTop(item.top() + 30);
        const QRect d = detailsRect(item);
        AppDescriptor app;
        if (move && refersToApp(*alert) && alert->app(app)) {
            // Only the 16-pixel band around the icon and name reacts, not the whole line.
            const QRect strip = cellStripRect(appLineRect(d, *alert));
            if (strip.contains(mouse))
                showAppInfoPopupDelayed(port, cellSquareRect(strip), strip, app.id, 0, 0, 3);
        }
        const auto hostPopup = [&](const std::string& name, const zorvane::libpkt::data::endpoint_t& ep,
                                   std::uint32_t appId) {
            const QRect host = hostLineRect(d, *alert);
            if (!host.contains(mouse))
                return;
            CDetiledHostSummary summary;
            summary.address = IpAdress(ep.host().addr());
            // An endpoint without a host name is titled with its address.
            summary.host = name.empty() ? summary.address.toString().toStdString() : name;
            summary.region = ep.region().country_code();
            // The popup takes a list of applications, so the one the alert concerns goes in as a
            // row holding just its id.
            AppStatRow row;
            row.id = appId;
            summary.apps.push_back(row);
            const QRect strip = cellStripRect(host);
            showHostInfoPopupDelayed(port, cellSquareRect(strip), strip, alert->id(), summary, false, 3);
        };
        switch (alert->type()) {
        case AlertInfo::NetworkAccess:
            if (const auto* p = alert->networkAccessPayload())
                hostPopup(p->hostname().name(), p->remote(), p->app().id());
            break;
        case AlertInfo::SuspiciousHosts:
            if (const auto* p = alert->suspiciousHostPayload())
                hostPopup(p->hosts_size() > 0 ? p->hosts(0) : std::string(), p->remote(), p->app_id());
            break;
        case AlertInfo::DnsAddrs: {
            const QRect newRect = newServersRect(d, *alert);
            const QRect oldRect = oldServersRect(d, *alert);
            // Called for the added servers, then for the removed ones; each call ignores an empty
            // list.
            handleDnsHover(*alert, newRect, oldRect, mouse, event, false);
            handleDnsHover(*alert, newRect, oldRect, mouse, event, true);
            break;
        }
        case AlertInfo::AwayReport:
            handleAwayHover(*alert, d, mouse, move);
            break;
        default:
            break;
        }
    }
    // The event goes on to the base class in every case: the hover work above does not consume it.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void CAlertNameDelegate::handleDnsHover(const AlertInfo& alert, const QRect& newRect, const QRect& oldRect,
                                        const QPoint& mouse, QEvent* event, bool old)
{
    QWidget* port = view_ ? view_->viewport() : nullptr;
    const QVector<IpAdress> list = vectorOf(old ? alert.removedDnsAddresses() : alert.addedDnsAddresses());
    // An empty list draws no line, and its rectangle would be the whole column.
    if (!port || list.isEmpty())
        return;
    const QRect line = old ? oldRect : newRect;
    // Repaints the line only when the mouse would change the button's look, so a move within the
    // same state costs no drawing.
    if (dnsButton_.stateWouldChangeInCell(line, mouse))
        port->update(line);
    // Popups follow moves alone. This check also makes the cast to QMouseEvent below valid.
    if (event->type() != QEvent::MouseMove)
        return;
    const QRect b = dnsButton_.buttonRect(line);
    // The popup lists several servers; for a single address it is not requested.
    if (list.size() > 1 && b.contains(mouse)) {
        const bool immediate = static_cast<QMouseEvent*>(event)->button() != Qt::NoButton;
        showDnsAddrListPopupDelayed(port, b, b, list, old, immediate, 3);
    }
}

void CAlertNameDelegate::handleAwayHover(const AlertInfo& alert, const QRect& d, const QPoint& mouse, bool move)
{
    QWidget* port = view_ ? view_->viewport() : nullptr;
    const IntervalDetails* r = alert.awayReport();
    // An alert of this type may come without its report, and then there is nothing to hover.
    if (!port || !r)
        return;
    const QRect hostRect = hostLineRect(d, alert);
    const QRect appRect = appLineRect(d, alert);
    // The repaints come before the check for a move, so other events can refresh the buttons' look
    // as well.
    if (!r->hosts.rows.empty() && hostButton_.stateWouldChangeInCell(hostRect, mouse))
        port->update(hostRect);
    if (!r->apps.rows.empty() && appButton_.stateWouldChangeInCell(appRect, mouse))
        port->update(appRect);
    if (!move)
        return;
    // One entry opens on its strip; several on the button that counts the others.
    const auto request = [&](const QRect& cell, std::size_t count, CMoreButtonPainter& button, const auto& show) {
        if (count == 1) {
            const QRect strip = CMoreButtonPainter::leadingRowRect(cell);
            if (strip.contains(mouse))
                show(CMoreButtonPainter::leadingIconRect(cell), strip, 3);
        } else {
            const QRect b = button.buttonRect(cell);
            if (b.contains(mouse))
                show(b, b, 8);
        }
    };
    // The two rectangles overlap in the middle of the row when both lists are present, so the
    // order counts: applications are tried first, and hosts only where the mouse is outside their
    // rectangle.
    if (!r->apps.rows.empty() && appRect.contains(mouse)) {
        request(appRect, r->apps.rows.size(), appButton_, [&](const QRect& place, const QRect& hover, int sides) {
            showAppInfoListPopupDelayed(port, place, hover, alert.id(), r->apps, false, sides);
        });
    } else if (!r->hosts.rows.empty() && hostRect.contains(mouse)) {
        request(hostRect, r->hosts.rows.size(), hostButton_, [&](const QRect& place, const QRect& hover, int sides) {
            showHostInfoListPopupDelayed(port, place, hover, alert.id(), r->hosts, false, sides);
        });
    }
}

void CAlertNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The drawing below changes pen and font freely; each way out must restore the painter,
    // including the early return without an alert.
    painter->save();
    const QSortFilterProxyModel* m = sortModel(index);
    const int sortRole = m ? m->sortRole() : CAlertsInfoModel::TimeRole;
    // The read mark shows the selection; the card keeps its light background whatever
    // highlight the view's palette holds (the window's style sheet and a disabled view,
    // under the connection's state layer, give it the selection blue or grey, on which the
    // dark and skin-blue texts cannot be read).
    QStyleOptionViewItem card = option;
    card.palette.setColor(QPalette::All, QPalette::Highlight, QColor(0xf9, 0xf9, 0xf9));
    CCustomGridItemDelegate::paint(painter, card, index);
    QRect r = option.rect;
    const bool groupStart = isGroupStart(index);
    if (groupStart) {
        paintGroupHeader(painter, QRect(r.left(), r.top(), r.width(), 30), index, sortRole);
        // The header covers rows 0 to 29 of the item, so the card starts on the header's last row.
        r.setTop(r.top() + 29);
    }
    const std::optional<AlertInfo> alert = alertOf(index);
    if (!alert) {
        painter->restore();
        return;
    }
    const bool read = alert->flags() & CAlertsData::Read;
    // The tint leaves the top and bottom pixel rows free for the separating lines.
    if (!read)
        painter->fillRect(r.adjusted(0, 1, 0, -1), QColor(242, 246, 251));
    // The white line separates a card from the one above it in the same group; under a header it
    // is not drawn.
    if (!groupStart) {
        painter->setPen(Qt::white);
        painter->drawLine(r.topLeft(), r.topRight());
    }
    const QRect d = detailsRect(r);
    QRect t = r;
    // The title column ends well short of the details. In a row 1000 wide the details are 257 wide
    // and start at 730, and the text ends at 999 - 317 = 682.
    t.setRight(t.right() - (d.width() + 60));
    paintAlertText(painter, t, *alert, sortRole);
    // Painting brings no mouse event, so the cursor is read now. Without a view the point (-1, -1)
    // stands for a mouse that is elsewhere.
    const QPoint mouse = view_ ? view_->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    paintAlertDetails(painter, d, *alert, mouse);
    if (continuesGroup(index)) {
        QStyleOptionViewItem o = option;
        const int flags = gridFlags_;
        // paint() is const, but the grid flags are a member: they are set to the bottom line for
        // this one call and put back right after, so other drawing sees the old value.
        auto* self = const_cast<CAlertNameDelegate*>(this);
        const auto grid = [&] {
            self->gridFlags_ = GridBottomLine;
            drawGrid(painter, o, index);
            self->gridFlags_ = flags;
        };
        const auto blueLine = [&] {
            painter->setPen(QColor(208, 215, 219));
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        };
        // The blue line goes under an unread alert that has not been seen or is followed by
        // another unread one. An unread alert that was seen and has a read one below gets the
        // plain grid line, as does a read alert.
        if (!read && ((alert->flags() & CAlertsData::Seen) == 0 || nextRowUnread(index)))
            blueLine();
        else
            grid();
    }
    painter->restore();
}

void CAlertNameDelegate::paintGroupHeader(QPainter* p, const QRect& header, const QModelIndex& index,
                                          int sortRole) const
{
    const QPixmap& bg = headerBackground();
    if (!bg.isNull()) {
        // The picture's lowest rows are used, 30 for the first header and up to 31 for the others,
        // scaled into the 30-pixel header. Were the picture 31 rows high, the first header would
        // leave out its top row.
        const int rows = std::min(bg.height(), index.row() == 0 ? 30 : 31);
        p->drawPixmap(header, bg, QRect(0, bg.height() - rows, bg.width(), rows));
    }
    const QVariant key = index.data(sortRole);
    // Without a key for the current sort role the header keeps its background and gets no text.
    if (!key.isValid())
        return;
    const std::optional<AlertInfo> alert = alertOf(index);
    if (!alert)
        return;
    QString text;
    QPixmap pm;
    if (sortRole == CAlertsInfoModel::TimeRole) {
        text = formatDateTime(alert->time(), 0);
    } else if (sortRole == CAlertsInfoModel::AppIdRole) {
        AppDescriptor app;
        // An application that cannot be resolved leaves both text and icon empty.
        if (alert->app(app)) {
            text = app.displayName();
            pm = appPixmap(app);
        }
    } else if (sortRole == CAlertsInfoModel::TypeRole) {
        text = alert->title();
    }
    int x = header.left() + 10;
    if (!pm.isNull()) {
        const int left = header.left() + 12;
        p->drawPixmap(left, header.top() + 7, pm);
        // The text starts 7 pixels after the icon: one 16 wide puts it at 12 + 16 + 7 = 35,
        // against 10 without an icon.
        x = left + pm.width() + 7;
    }
    QFont f = p->font();
    f.setBold(true);
    p->setFont(f);
    p->setPen(QColor(106, 106, 106));
    // Titles may end as sentences do; as a heading the text loses its full stop.
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // The text may fill half of what is left of the header: with x at 10 and the right edge at 999
    // that is 494 pixels. It is shortened first and given its capital afterwards.
    const int room = (header.right() - x) / 2;
    text = headerLabel(p->fontMetrics().elidedText(text, Qt::ElideRight, room), sortRole);
    p->drawText(QRect(x, header.top(), header.right() - x, header.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void CAlertNameDelegate::paintAlertText(QPainter* p, QRect t, const AlertInfo& a, int sortRole) const
{
    t.setLeft(t.left() + 14);
    const QPixmap icon = a.icon();
    const QRect iconRect(t.left(), t.top() + (t.height() - icon.height()) / 2, icon.width(), icon.height());
    p->drawPixmap(iconRect.topLeft(), icon);
    if (a.flags() & CAlertsData::Away) {
        const QPixmap& away = awayOverlay();
        // The mark sits on the icon's lower right corner and reaches two pixels beyond it. With
        // the icon's right edge at 45 and a mark 16 wide it starts at 32 and ends at 47.
        p->drawPixmap(iconRect.right() + 3 - away.width(), iconRect.bottom() + 3 - away.height(), away);
    }
    t.setLeft(t.left() + icon.width() + 11);

    const bool unread = (a.flags() & CAlertsData::Read) == 0;
    QFont main = p->font();
    main.setPointSize(9);
    // Set either way, because paintGroupHeader() leaves the painter's font bold and a read alert
    // below it must be drawn plain.
    main.setBold(unread);
    QFont small = main;
    small.setPointSize(8);
    const int style = sortRole == CAlertsInfoModel::TimeRole ? 2 : 7;

    QString timeText;
    QString title;
    QRect line;
    QRect descRect;
    QString desc;
    // Null for other types and for an away alert without its report; both are then drawn as an
    // ordinary alert.
    const IntervalDetails* report = a.type() == AlertInfo::AwayReport ? a.awayReport() : nullptr;
    if (report) {
        QString from = capitalizeFirst(formatDateTime(report->from, style));
        // Drops the last character before the dash, whatever it is, so a change of the time format
        // must keep one there that can go.
        from.chop(1);
        timeText = QCoreApplication::translate("Strings::AlertsPage", "%1 - %2",
                                               "%1 and %2 are timestamps (hh:mm format). Whole string is time interval")
                       .arg(from, capitalizeFirst(formatDateTime(report->to, style)));
        title = QCoreApplication::translate("Strings::AlertsPage", "Idle time", "While_you_where_away alert header");
        line = t.adjusted(0, 12, 0, 0);
    } else {
        timeText = capitalizeFirst(formatDateTime(a.time(), style));
        title = a.title();
        const int h1 = QFontMetrics(main).boundingRect(t, Qt::AlignLeft | Qt::AlignTop, timeText).height();
        const int h2 = QFontMetrics(small).lineSpacing();
        desc = QFontMetrics(small).elidedText(a.description(), Qt::ElideRight, t.width());
        // Centres the two text lines with 4 pixels between them. For a height of 72, a time line
        // of 15 and a small line of 13, g is (72 - 13 - 15 - 4) / 2 = 20, and the description
        // starts at 20 + 19 = 39. The 19 is fixed and does not follow the measured heights.
        const int g = (t.height() - h2 - h1 - 4) / 2;
        line = t.adjusted(0, g, 0, 0);
        descRect = t.adjusted(0, g + 19, 0, 0);
    }
    p->setFont(main);
    p->setPen(QColor(58, 58, 50));
    QRect drawn;
    p->drawText(line, Qt::AlignLeft | Qt::AlignTop, timeText, &drawn);
    // drawText() reported the space the time took; the title follows 4 pixels after it and is
    // shortened to what remains.
    line.setLeft(drawn.right() + 4);
    p->drawText(line, Qt::AlignLeft | Qt::AlignTop, p->fontMetrics().elidedText(title, Qt::ElideRight, line.width()));

    p->setFont(small);
    p->setPen(CSkinInfo::instance().color(0));
    if (report) {
        const QString summary =
            QCoreApplication::translate("Strings::AlertsPage",
                                        "While you were away %1 apps accessed the network. %2 alerts were received.",
                                        "%1 - apps quantity,%2 - alerts quantity")
                .arg(report->apps.rows.size())
                .arg(report->alerts.size());
        // A report has three lines at fixed offsets (12, 31 and 45) instead of being centred like
        // an ordinary alert.
        p->drawText(t.adjusted(0, 31, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                    p->fontMetrics().elidedText(summary, Qt::ElideRight, t.width()));
        QRect l = t.adjusted(0, 45, 0, 0);
        // Writes one piece and moves the left edge of l past it. The usage line is built this way
        // from label, arrows and amounts, whose widths vary with the language and the numbers, so
        // the order of these calls is the order on screen.
        const auto put = [&](const QString& s) {
            QRect out;
            p->drawText(l, Qt::AlignLeft | Qt::AlignTop, s, &out);
            l.setLeft(out.right() + 1);
        };
        put(QCoreApplication::translate("Strings::AlertsPage",
                                        "Total network usage:", "While_yoy_were_away alert data title"));
        l.setLeft(l.left() + 5);
        p->drawPixmap(l.left(), l.top() + 3, arrowDown());
        l.setLeft(l.left() + arrowDown().width() + 2);
        put(formatBytes(report->apps.sums[0]));
        l.setLeft(l.left() + 9);
        p->drawPixmap(l.left(), l.top() + 3, arrowUp());
        l.setLeft(l.left() + arrowUp().width() + 2);
        put(formatBytes(report->apps.sums[1]) + QLatin1Char('.'));
    } else {
        p->drawText(descRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, desc);
    }
}

void CAlertNameDelegate::paintAlertDetails(QPainter* p, const QRect& d, const AlertInfo& a, const QPoint& mouse) const
{
    p->setPen(CSkinInfo::instance().color(0));
    QFont f = p->font();
    f.setPointSize(8);
    // The text painted before may have left a bold font for an unread alert; the details are plain
    // for all.
    f.setBold(false);
    p->setFont(f);
    AppDescriptor app;
    // Drawn before the switch, as any type may name an application; appLineRect() gives it the
    // line the host leaves free.
    if (refersToApp(a) && a.app(app))
        paintAlertAppCell(p, cellStripRect(appLineRect(d, a)), app);
    switch (a.type()) {
    case AlertInfo::NetworkAccess:
        if (const auto* pl = a.networkAccessPayload())
            paintAlertHostCell(p, cellStripRect(hostLineRect(d, a)),
                               HostDescriptor::fromRecordAndEndpoint(pl->hostname(), pl->remote()));
        break;
    case AlertInfo::AwayReport:
        if (const IntervalDetails* r = a.awayReport()) {
            // An empty list is skipped here and in handleAwayHover() alike, so no button reacts
            // where none is drawn.
            if (!r->hosts.rows.empty())
                hostButton_.paintHostList(p, hostLineRect(d, a), mouse, r->hosts);
            if (!r->apps.rows.empty())
                appButton_.paintAppList(p, appLineRect(d, a), mouse, appIds(r->apps));
        }
        break;
    case AlertInfo::DnsAddrs: {
        const QVector<IpAdress> added = vectorOf(a.addedDnsAddresses());
        const QVector<IpAdress> removed = vectorOf(a.removedDnsAddresses());
        if (!added.isEmpty())
            paintDnsAddrList(dnsButton_, p, newServersRect(d, a), mouse, added, true);
        if (!removed.isEmpty())
            paintDnsAddrList(dnsButton_, p, oldServersRect(d, a), mouse, removed, false);
        break;
    }
    case AlertInfo::RemoteClients:
        if (const auto* pl = a.remoteClientPayload())
            paintAlertHostCell(p, cellStripRect(d), HostDescriptor::fromEndpoint(pl->action().client().remote()));
        break;
    case AlertInfo::SuspiciousHosts:
        if (const auto* pl = a.suspiciousHostPayload())
            paintAlertHostCell(
                p, cellStripRect(hostLineRect(d, a)),
                HostDescriptor::fromNameAndEndpoint(pl->hosts_size() > 0 ? pl->hosts(0) : std::string(), pl->remote()));
        break;
    case AlertInfo::Ipnet:
        if (const auto* pl = a.networkDevicePayload()) {
            // Each line gets two thirds of the height, the address the upper and the device's
            // hardware address the lower. At 72 they cover rows 0 to 47 and 24 to 71, and the
            // centred bands start at 16 and 40, which leaves 8 pixels between them.
            const QRect addr = d.adjusted(0, 0, 0, -d.height() / 3);
            const QRect mac = d.adjusted(0, d.height() / 3, 0, 0);
            static const QPixmap macIcon(QStringLiteral(":/NetworkTab/mac_addr_icon.png"));
            paintAlertLine(p, cellStripRect(mac), macIcon, a.deviceMac());
            paintAlertLine(p, cellStripRect(addr), CCountryFlag::forCountry(QString()).pixmap(),
                           IpAdress(pl->address()).toString());
        }
        break;
    default:
        break;
    }
}
