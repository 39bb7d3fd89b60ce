// The pictures of alerts: the variants by type come from the kinds' rows; here the
// variants the payload chooses, and the traffic-limit picture with its amount on it.
#include "alert_catalogue.h"
#include "alert_kind_rows.h"

#include <alert_info.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace pa = zorvane::libpkt::alerts;

namespace {

const QPixmap& cachedPixmap(const QString& name)
{
    // The map is allocated once and never deleted, so no QPixmap is destroyed during static
    // teardown, after the application object has gone.
    static QHash<QString, QPixmap>* cache = new QHash<QString, QPixmap>;
    auto it = cache->find(name);
    // The result is stored even when the resource can't be loaded: a wrong name gives a null
    // pixmap on each later call too, with no second try.
    if (it == cache->end())
        it = cache->insert(name, QPixmap(QStringLiteral(":/Alerts/") + name));
    return *it;
}

// Renderers have no parent and stay owned by the cache. Callers asking for the same name share one
// object, so they must not delete it, and a change to its settings shows everywhere it is used.
QSvgRenderer* cachedRenderer(const QString& name)
{
    static QHash<QString, QSvgRenderer*>* cache = new QHash<QString, QSvgRenderer*>;
    auto it = cache->find(name);
    if (it == cache->end())
        it = cache->insert(name, new QSvgRenderer(QStringLiteral(":/Alerts/") + name));
    return *it;
}

}  // namespace

const QPixmap& alertPixmap(const QString& name) { return cachedPixmap(name); }

std::uint64_t trafficLimitAmount(const AlertInfo& alert)
{
    const auto* p = alert.trafficLimitPayload();
    // Without a traffic-limit payload there is no limit to read, and the amount is 0.
    if (p == nullptr)
        return 0;
    // The product is cut to whole bytes, not rounded: a limit of 1000 gives 750, a limit of 10
    // gives 7. Going through double also loses exactness for limits above 2^53.
    if (alert.isNearingLimit())
        return static_cast<std::uint64_t>(static_cast<double>(p->limit()) * 0.75);
    return p->limit();
}

QString alertTypeSettingsSvgPath(std::int32_t type)
{
    // Gives only the resource path; nothing is loaded or cached here.
    return QStringLiteral(":/Alerts/") + QLatin1String(alertKindRow(type).settingsIcon);
}

QPixmap alertTypeListPixmap(std::int32_t type) { return cachedPixmap(QLatin1String(alertKindRow(type).listIcon)); }

const QPixmap& alertTypeTrayPixmap(std::int32_t type)
{
    return cachedPixmap(QLatin1String(alertKindRow(type).trayIcon));
}

QSvgRenderer* alertTypeGraphRenderer(std::int32_t type)
{
    return cachedRenderer(QLatin1String(alertKindRow(type).graphIcon));
}

QSvgRenderer* alertPointRenderer() { return cachedRenderer(QStringLiteral("alert_point.svg")); }

QSvgRenderer* alertGroupRenderer() { return cachedRenderer(QStringLiteral("alert_group.svg")); }

const QPixmap& awaySmallPixmap() { return cachedPixmap(QStringLiteral("away_small.png")); }

QPixmap attentionPixmap() { return cachedPixmap(QStringLiteral("attention_alert.png")); }

// Returned by value, because drawLimit() paints a new picture on each call while the other
// branches copy a cached one. A case that finds no payload, or no special state, breaks out to the
// list picture of its type.
QPixmap AlertInfo::icon() const
{
    switch (type_) {
    case OverallTraffic:
        if (hasPayload())
            return drawLimit();
        break;
    case InetAccess:
        // Only the connected state has its own picture here; a lost connection takes the type's
        // list picture.
        if (isInternetAvailable())
            return cachedPixmap(QStringLiteral("internet_on2.png"));
        break;
    case RemoteClients:
        if (hasPayload() && isRemoteClientConnected())
            return cachedPixmap(QStringLiteral("user_in2.png"));
        break;
    case DeviceUsage:
        if (hasPayload()) {
            if (isCameraAlert())
                return cachedPixmap(isDeviceActivated() ? QStringLiteral("cam2.png") : QStringLiteral("camoff2.png"));
            return cachedPixmap(isDeviceActivated() ? QStringLiteral("mic2.png") : QStringLiteral("micoff2.png"));
        }
        break;
    case Ipnet:
        if (hasPayload())
            return cachedPixmap(isDeviceQuit() ? QStringLiteral("ipnet_off2.png") : QStringLiteral("ipnet2.png"));
        break;
    default:
        break;
    }
    return alertTypeListPixmap(type_);
}

// Returned by reference, so each branch must hand out a cached pixmap and never a local one.
const QPixmap& AlertInfo::trayIcon() const
{
    switch (type_) {
    case RemoteClients:
        if (hasPayload())
            return cachedPixmap(isRemoteClientConnected() ? QStringLiteral("user_in.png")
                                                          : QStringLiteral("user_out.png"));
        break;
    case DeviceUsage:
        if (const auto* p = deviceUsagePayload()) {
            const bool on = p->action() == pa::device_usage_mntr_t::activated_k;
            // A device that isn't the camera is drawn as a microphone: a deactivated camera gives
            // camoff.png, any other deactivated device micoff.png.
            if (p->device() == pa::device_usage_mntr_t::camera_k)
                return cachedPixmap(on ? QStringLiteral("cam.png") : QStringLiteral("camoff.png"));
            return cachedPixmap(on ? QStringLiteral("mic.png") : QStringLiteral("micoff.png"));
        }
        break;
    case Ipnet:
        if (const auto* p = networkDevicePayload())
            return cachedPixmap(p->action() == pa::ipnet_mntr_t::device_left_k ? QStringLiteral("ipnet_off.png")
                                                                               : QStringLiteral("ipnet.png"));
        break;
    default:
        break;
    }
    return alertTypeTrayPixmap(type_);
}

// Unlike icon(), these cases choose by state without first asking for a payload. The renderer
// comes from the shared cache and stays owned by it.
QSvgRenderer* AlertInfo::graphRenderer() const
{
    switch (type_) {
    case InetAccess:
        return cachedRenderer(isInternetAvailable() ? QStringLiteral("internet_on.svg")
                                                    : QStringLiteral("internet_off.svg"));
    case RemoteClients:
        return cachedRenderer(isRemoteClientConnected() ? QStringLiteral("user_in.svg")
                                                        : QStringLiteral("user_out.svg"));
    case DeviceUsage: {
        const auto* p = deviceUsagePayload();
        // A missing payload lands in the microphone branch below, so p is never read when null.
        if (p && p->device() == pa::device_usage_mntr_t::camera_k)
            return cachedRenderer(isDeviceActivated() ? QStringLiteral("cam.svg") : QStringLiteral("camoff.svg"));
        return cachedRenderer(isDeviceActivated() ? QStringLiteral("mic.svg") : QStringLiteral("micoff.svg"));
    }
    case Ipnet:
        return cachedRenderer(isDeviceQuit() ? QStringLiteral("ipnet_off.svg") : QStringLiteral("ipnet.svg"));
    default:
        // A row may name a separate graph picture for single alerts; when that pointer is null,
        // the picture of the type is used.
        if (const char* own = alertKindRow(type_).alertGraphIcon)
            return cachedRenderer(QLatin1String(own));
        return alertTypeGraphRenderer(type_);
    }
}

QPixmap AlertInfo::drawLimit() const
{
    // This is a copy that shares its pixels with the cached one until the painter opens on it; Qt
    // then detaches it, so the amount never gets drawn into the cached picture.
    QPixmap out = cachedPixmap(QStringLiteral("limit2.png"));
    const auto* p = trafficLimitPayload();
    // A painter can't open on a null pixmap, so a picture that failed to load is returned as it
    // is, as is the plain one when there is no payload.
    if (p == nullptr || out.isNull())
        return out;
    // For an alert that is only near its limit this is the reduced amount, so a limit of 1000 is
    // drawn from 750.
    const std::uint64_t amount = trafficLimitAmount(*this);
    QString number, unit;
    splitBytes(amount, &number, &unit, true);

    QPainter painter(&out);
    painter.setPen(QPen(Qt::white));
    painter.setBrush(Qt::white);
    QFont nf(QStringLiteral("Arial"));
    nf.setPointSize(7);
    nf.setWeight(75);
    nf.setItalic(false);
    painter.setFont(nf);
    const int centre = out.width() / 2;
    // Centres the number by its width in the font just set, so setFont() must come first. With a
    // centre of 16 and a number 14 pixels wide, it starts at x = 9. The 16 passed as y is the
    // text's baseline, not its top.
    painter.drawText(centre - painter.fontMetrics().horizontalAdvance(number) / 2, 16, number);
    if (!unit.isEmpty()) {
        QFont uf(QStringLiteral("Oswald"));
        uf.setPixelSize(7);
        uf.setWeight(75);
        uf.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        painter.setFont(uf);
        // For interface language 1 the unit sits one pixel higher than for the others.
        const int baseline = uiLanguageIndex() == 1 ? 24 : 25;
        // Measured again, now in the unit's font with its letter spacing: a unit 18 pixels wide
        // around a centre of 16 starts at 16 - 9 + 1 = 8.
        painter.drawText(centre - painter.fontMetrics().horizontalAdvance(unit) / 2 + 1, baseline, unit);
    }
    return out;
}
