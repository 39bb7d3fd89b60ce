/*
 * Turns an application's icon into a pair of 16 x 16 pictures, normal and disabled. An icon is
 * decoded, fitted and given its disabled look once, then served from a cache for as long as it
 * lives. Applications without a usable icon share pairs loaded by resource path.
 */
#include "app_pixmap.h"

#include <app_descriptor.h>

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <map>
#include <memory>

namespace {

constexpr int side = 16;

struct Pictures {
    QPixmap normal;
    QPixmap disabled;
};

QPixmap fitted(const QPixmap& pm)
{
    if (pm.isNull() || (pm.width() == side && pm.height() == side))
        return pm;
    // Keep the aspect and centre a non-square icon on a transparent square.
    const QPixmap scaled = pm.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A 32 x 16 icon is scaled to 16 x 8 and drawn 4 px down.
    QPixmap square(side, side);
    square.fill(Qt::transparent);
    QPainter(&square).drawPixmap((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    return square;
}

QPixmap decoded(const AppIcon& icon)
{
    // PNG data takes precedence: if it cannot be read the result is null, and the raw pixels are
    // not tried.
    if (!icon.png.empty()) {
        QPixmap pm;
        pm.loadFromData(reinterpret_cast<const uchar*>(icon.png.data()), uint(icon.png.size()), "PNG");
        return pm;
    }
    // Multiplying as size_t keeps large dimensions from overflowing int.
    if (icon.width > 0 && icon.height > 0 && icon.argb.size() >= std::size_t(icon.width) * std::size_t(icon.height)) {
        const QImage img(reinterpret_cast<const uchar*>(icon.argb.data()), icon.width, icon.height, icon.width * 4,
                         QImage::Format_ARGB32);
        // The image merely wraps the icon's buffer; the deep copy lets the pixmap outlive it.
        return QPixmap::fromImage(img.copy());
    }
    return {};
}

QPixmap disabledLook(const QPixmap& pm)
{
    if (pm.isNull())
        return pm;
    QStyleOption opt;
    opt.palette = QApplication::palette();
    return QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &opt);
}

Pictures make(const QPixmap& pm)
{
    Pictures p;
    p.normal = fitted(pm);
    p.disabled = disabledLook(p.normal);
    return p;
}

const Pictures& fallback(const char* path)
{
    static QHash<QString, Pictures> pictures;
    const QString key = QString::fromLatin1(path);
    auto it = pictures.find(key);
    if (it == pictures.end())
        it = pictures.insert(key, make(QPixmap(key)));
    return *it;
}

// One entry per decoded icon still alive; the weak pointer tells a reused address apart.
struct Entry {
    std::weak_ptr<const AppIcon> icon;
    Pictures pictures;
};

// The reference points into a cache that a later call may change, so the callers below copy the
// pixmap out at once.
const Pictures& picturesOf(const AppDescriptor& app)
{
    if (!app.icon)
        return fallback(app.fallbackIcon());
    static std::map<const AppIcon*, Entry> cache;
    auto it = cache.find(app.icon.get());
    // A dead entry locks to null, which never equals the non-null icon here.
    if (it != cache.end() && it->second.icon.lock() == app.icon)
        return it->second.pictures;
    // Icons come and go with the store's resets: drop the dead ones before adding.
    for (auto e = cache.begin(); e != cache.end();)
        e = e->second.icon.expired() ? cache.erase(e) : std::next(e);
    QPixmap pm = decoded(*app.icon);
    // An undecodable icon gets no entry.
    if (pm.isNull())
        return fallback(app.fallbackIcon());
    Entry& e = cache[app.icon.get()];
    e = Entry{app.icon, make(pm)};
    return e.pictures;
}

}  // namespace

QPixmap appPixmap(const AppDescriptor& app) { return picturesOf(app).normal; }

QPixmap appDisabledPixmap(const AppDescriptor& app) { return picturesOf(app).disabled; }

QPixmap appPixmapForState(const AppDescriptor& app) { return app.hidden ? appDisabledPixmap(app) : appPixmap(app); }
