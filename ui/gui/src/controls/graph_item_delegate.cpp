/*
 * Draws a small traffic graph over an ordinary grid cell. paint() reads the item's id from the
 * model and asks graphPixmap() for an image, which is reused while fresh or rendered again from
 * the current graph source. That source comes from a provider function registered once for the
 * program. The cache belongs to one source at a time and is also emptied when the skin changes.
 */
#include "graph_item_delegate.h"

#include <libcore/time/clock.h>
#include <QPainter>

#include <shell/skin_info.h>

#include "graph_source.h"
#include "traffic_curve.h"

namespace {
std::function<const CGraphSource*()>& provider()
{
    static std::function<const CGraphSource*()> p;
    return p;
}

void drawBaseLines(QPainter& p, int width, int height)
{
    // Antialiasing would smear these one pixel lines over neighbouring rows. At height 24 they
    // occupy rows 22 and 23.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(198, 198, 198));
    p.drawLine(0, height - 2, width - 1, height - 2);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, height - 1, width - 1, height - 1);
}
}  // namespace

void setLocalGraphSourceProvider(std::function<const CGraphSource*()> p) { provider() = std::move(p); }

const CGraphSource* localGraphSource() { return provider() ? provider()() : nullptr; }

CGraphItemDelegate::CGraphItemDelegate(bool filterByFirstKey, QAbstractItemView* view, const QColor& lineColour,
                                       const QColor& selectedLineColour, int gridFlags)
    : CCustomGridItemDelegate(view, lineColour, selectedLineColour, gridFlags), filterByFirstKey_(filterByFirstKey)
{
    connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &CGraphItemDelegate::skinUpdated);
}

void CGraphItemDelegate::skinUpdated() { cache_.clear(); }

void CGraphItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    CCustomGridItemDelegate::paint(painter, option, index);
    const QVariant v = index.data(Qt::UserRole + 1);
    if (!v.isValid())
        return;
    bool ok = false;
    const quint32 id = v.toUInt(&ok);
    // A missing value or this id leaves the cell without a graph, while a value that is not a
    // number is drawn as id 0.
    if (id == 0xFFFFFFFFu)
        return;
    // A 100 by 30 cell gives a 94 by 24 graph that starts 4 pixels down.
    const QRect r = option.rect.adjusted(0, 4, -6, -2);
    if (!r.isEmpty())
        painter->drawPixmap(r.topLeft(), graphPixmap(ok ? id : 0, r.size()));
}

// The reference points into the cache, so it must not be kept across a skin change or a change of
// source, both of which clear the map.
const QPixmap& CGraphItemDelegate::graphPixmap(quint32 id, const QSize& size) const
{
    static const QPixmap empty;
    const CGraphSource* source = localGraphSource();
    if (source != cachedSource) {
        cachedSource = source;
        cache_.clear();
    }
    if (!source)
        return empty;
    const int64_t now = zorvane::libcore::clock::wall_ms() / 1000;
    const int64_t from = now - 10800;
    const int64_t secondsPerPixel = size.width() ? 10800 / size.width() : 10800;
    // At 94 pixels wide, one pixel stands for 10800 / 94 = 114 seconds, so the image is reused for
    // 11 seconds. The lower bound of 1 covers wide cells, where the division reaches 0.
    const int64_t refresh = qMax<int64_t>(1, secondsPerPixel / 10);

    auto it = cache_.find(id);
    if (it == cache_.end()) {
        it = cache_.emplace(id, entry_t{QPixmap(size), now}).first;
    } else {
        if (it->second.renderTime >= now - refresh && it->second.pixmap.size() == size)
            return it->second.pixmap;
        it->second.renderTime = now;
        if (it->second.pixmap.size() != size)
            it->second.pixmap = QPixmap(size);
    }
    QPixmap& pixmap = it->second.pixmap;
    pixmap.fill(Qt::transparent);
    // The two bottom rows are kept free for the base lines. A height of 2 or less leaves no plot,
    // and the blank pixmap stays cached.
    const QRect plot(0, 0, size.width(), size.height() - 2);
    if (plot.isEmpty())
        return pixmap;
    GraphSeries in, out;
    if (filterByFirstKey_)
        source->graphDataForKey(id, from, now, 540, in, out);
    else
        source->graphDataForKey2(id, from, now, 540, in, out);
    // The zero start matters: a series with fewer than two samples leaves its peak untouched.
    SeriesPeak inPeak{}, outPeak{};
    // A common peak puts both directions on one scale, so their curves can be compared.
    equalizeSeriesPeaks(in, out, from, now, inPeak, outPeak);
    QPainter p(&pixmap);
    drawTrafficCurve(&p, plot, in, inPeak, from, now, 0, 0, 21, 9, 33, 0);
    drawTrafficCurve(&p, plot, out, outPeak, from, now, 0, 0, 57, 45, 69, 0);
    drawBaseLines(p, size.width(), size.height());
    p.end();
    return pixmap;
}
