/*
 * Fetches the traffic totals of a time window on a worker thread and paints them as a ring,
 * figures and bars. updateData starts the task, the watcher calls dataReady when it ends, and
 * dataReady stores the totals and asks for a repaint. paintEvent first sets the bytes of an
 * excluded direction to zero, then lays the parts out from top to bottom; each helper takes its
 * rectangle and some return where the next part begins. The worker writes to its own result
 * object, so the stored totals need no lock.
 */
#include "traffic_stat_summary.h"

#include <data_proxy.h>

#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

struct CTrafficStatSummaryWidget::Private {
    // 0 shows incoming, 1 outgoing, 2 both.
    int direction = 2;
    // 1 shows local, 2 external, 3 both.
    int locality = 3;
    TrafficTotals totals;
    QFutureWatcher<QSharedPointer<StatUpdateResult>> watcher;
    // The handle for asking whether a task runs and for waiting on it. A default future counts as
    // finished, so both work before the first request.
    QFuture<QSharedPointer<StatUpdateResult>> last;
};

QSharedPointer<StatUpdateResult> computeSummaryStat(const CDataProxy* proxy, qint64 from, qint64 to,
                                                    const CTrafficHistory::Filter& filter)
{
    auto r = QSharedPointer<StatUpdateResult>::create();
    proxy->trafficTotalsFiltered(from, to, r->totals, filter);
    return r;
}

CTrafficStatSummaryWidget::CTrafficStatSummaryWidget(QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>()), valueFont_(uiFont2Adjusted(12, 2))
{
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, qOverload<>(&QWidget::update));
    // Connected before any future is set, so no finish is missed. The watcher signals through the
    // event loop, which keeps dataReady on the widget's thread.
    QObject::connect(&d->watcher, &QFutureWatcherBase::finished, this, &CTrafficStatSummaryWidget::dataReady);
}

// The task holds a bare proxy pointer, so the widget doesn't go away before the task is done with
// it.
CTrafficStatSummaryWidget::~CTrafficStatSummaryWidget() { d->last.waitForFinished(); }

void CTrafficStatSummaryWidget::setDirection(int direction) { d->direction = direction; }

void CTrafficStatSummaryWidget::setLocality(int locality) { d->locality = locality; }

int CTrafficStatSummaryWidget::direction() const { return d->direction; }

int CTrafficStatSummaryWidget::locality() const { return d->locality; }

const TrafficTotals& CTrafficStatSummaryWidget::totals() const { return d->totals; }

bool CTrafficStatSummaryWidget::isComputing() const { return !d->last.isFinished(); }

// A null proxy waits for the running task, then clears the totals at once. Otherwise a request
// made while a task runs is dropped, not queued, and a caller who needs the new window must ask
// again.
void CTrafficStatSummaryWidget::updateData(const CDataProxy* proxy, qint64 from, qint64 to,
                                           const CTrafficHistory::Filter& filter)
{
    if (!proxy) {
        d->last.waitForFinished();
        // The finished task's totals must not come back in.
        d->last = {};
        d->watcher.setFuture(d->last);
        d->totals.clear();
        update();
        return;
    }
    if (!d->last.isFinished())
        return;
    // The arguments are copied for the worker, so the filter reference may end with this call; of
    // the proxy only the pointer is copied, and the object has to outlive the task.
    d->last = QtConcurrent::run(computeSummaryStat, proxy, from, to, filter);
    d->watcher.setFuture(d->last);
}

void CTrafficStatSummaryWidget::dataReady()
{
    const auto f = d->watcher.future();
    // A future without a result, such as the empty one set for a null proxy, clears the totals
    // instead of keeping old ones.
    if (f.resultCount() > 0 && f.result())
        d->totals = f.result()->totals;
    else
        d->totals.clear();
    update();
}

namespace {

void drawDash(QPainter& p, const QRect& column)
{
    const int xc = column.center().x();
    p.fillRect(QRect(QPoint(xc - 11, column.top() + 12), QPoint(xc + 12, column.top() + 12)), QColor("#a8a8a8"));
}

// The bytes the diagram shows: a direction left out counts none.
struct SummaryBytes {
    quint64 in = 0;
    // The local counts are shares of the full ones: external bytes are found by unsigned
    // subtraction, which would wrap if a local count were larger.
    quint64 localIn = 0;
    quint64 out = 0;
    quint64 localOut = 0;
    quint64 total = 0;
};

// The centre: "Total" over the formatted total.
void drawTotal(QPainter& p, const QRect& R1, const QFont& valueFont, quint64 total)
{
    QFont labelFont = uiFont2(8, -1);
    if (isChineseUiLanguage())
        labelFont.setPointSize(9);
    p.setFont(labelFont);
    const QFontMetrics lfm(labelFont);
    const QFontMetrics vfm(valueFont);
    p.setPen(QColor(115, 115, 115));
    const QString totalText = QCoreApplication::translate(
        "Strings::UsagePage", "Total", "Diagram label on usage page; means \"size of all network data\"");
    // The label sits at the foot of the upper half and the value at the head of the lower one,
    // both raised by 7. With R1 124 high, they meet 55 pixels below its top.
    QRect T = R1.translated(0, -7);
    T.setHeight(R1.height() / 2);
    p.drawText(T, Qt::AlignHCenter | Qt::AlignBottom, lfm.elidedText(totalText, Qt::ElideRight, T.width() - 26));
    T.translate(0, T.height());
    p.setFont(valueFont);
    p.drawText(T, Qt::AlignHCenter | Qt::AlignTop,
               vfm.elidedText(formatBytes(total, true), Qt::ElideRight, T.width() - 3));
}

// The ring between R0 and R1: incoming centred on the left, outgoing on the right.
void drawRing(QPainter& p, const QRect& R0, const QRect& R1, const SummaryBytes& b)
{
    CSkinInfo& skin = CSkinInfo::instance();
    // Half of the outgoing sweep. Qt counts degrees counter-clockwise from three o'clock, so
    // outgoing runs from -a to a and incoming from a to 360 - a. With 25 of 100 bytes outgoing, a
    // is 45 and incoming gets 270 degrees. Without traffic the ring is split into equal halves.
    const double a = b.total == 0 ? 90.0 : 180.0 * double(b.out) / double(b.total);
    const double outSweep = 2 * a;
    const double inSweep = 360 - 2 * a;
    // Each arc gives up 2 degrees at both ends. A sweep of 4 or less would have nothing left, so
    // it isn't drawn and the other arc keeps its full length.
    const double g = (outSweep > 4 && inSweep > 4) ? 2 : 0;
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (inSweep > 4) {
        QPainterPath path;
        path.arcMoveTo(R1, a + g);
        path.arcTo(R1, a + g, inSweep - 2 * g);
        // The outer arc starts at the angle where the inner one ended and runs back, so arcTo's
        // joining line and closeSubpath form the two straight ends.
        path.arcTo(R0, a + inSweep - g, -(inSweep - 2 * g));
        path.closeSubpath();
        p.fillPath(path, skin.color(81));
    }
    if (outSweep > 4) {
        QPainterPath path;
        path.arcMoveTo(R1, a - g);
        path.arcTo(R1, a - g, -(outSweep - 2 * g));
        path.arcTo(R0, 360 - a + g, outSweep - 2 * g);
        path.closeSubpath();
        p.fillPath(path, skin.color(93));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The direction columns from the top of C; returns the top of their values.
int drawDirections(QPainter& p, const QRect& C, const QFont& valueFont, int dir, const SummaryBytes& b)
{
    QRect T = C;
    T.setWidth(C.width() / 2);
    const QFont smallFont = uiFont(9, -1);
    const QFontMetrics sfm(smallFont);
    const QFontMetrics vfm(valueFont);
    p.setFont(smallFont);
    p.setPen(QColor(158, 158, 158));
    const int labelWidth = int(0.75 * T.width());
    const QString inText = QCoreApplication::translate(
        "Strings::UsagePage", "Incoming", "Diagram label on usage page; means \"size of incoming network data\"");
    const QString outText = QCoreApplication::translate(
        "Strings::UsagePage", "Outgoing", "Diagram label on usage page; means \"size of outgoing network data\"");
    p.drawText(T, Qt::AlignHCenter | Qt::AlignTop, sfm.elidedText(inText, Qt::ElideRight, labelWidth));
    p.drawText(T.translated(T.width(), 0), Qt::AlignHCenter | Qt::AlignTop,
               sfm.elidedText(outText, Qt::ElideRight, labelWidth));
    p.setPen(QColor(115, 115, 115));
    p.setFont(valueFont);
    T.setTop(T.top() + 15);
    const QRect rightCol = T.translated(T.width(), 0);
    if (dir == 0)
        drawDash(p, rightCol);
    else
        p.drawText(rightCol, Qt::AlignHCenter | Qt::AlignTop,
                   vfm.elidedText(formatBytes(b.out, true), Qt::ElideRight, T.width()));
    if (dir == 1)
        drawDash(p, T);
    else
        p.drawText(T, Qt::AlignHCenter | Qt::AlignTop,
                   vfm.elidedText(formatBytes(b.in, true), Qt::ElideRight, T.width()));
    return T.top();
}

// The locality row at the bottom of C, its labels above it; returns the labels' rect.
QRect drawLocality(QPainter& p, const QRect& C, const QFont& valueFont, int loc, const SummaryBytes& b)
{
    const QFontMetrics vfm(valueFont);
    QRect T = C.adjusted(0, 0, 0, -10);
    T.setTop(T.bottom() - 19);
    T.setWidth(C.width() / 2);
    const QRect rightLoc = T.translated(T.width(), 0);
    if (loc == 1)
        drawDash(p, T);
    else
        p.drawText(T, Qt::AlignHCenter | Qt::AlignTop,
                   vfm.elidedText(formatBytes(b.total - b.localIn - b.localOut, true), Qt::ElideRight, T.width()));
    if (loc == 2)
        drawDash(p, rightLoc);
    else
        p.drawText(rightLoc, Qt::AlignHCenter | Qt::AlignTop,
                   vfm.elidedText(formatBytes(b.localIn + b.localOut, true), Qt::ElideRight, T.width()));
    T.translate(0, -15);
    T.setHeight(15);
    const QFont smallFont = uiFont(9, -1);
    const QFontMetrics sfm(smallFont);
    p.setPen(QColor(158, 158, 158));
    p.setFont(smallFont);
    const int locLabelWidth = int(0.75 * T.width());
    const QString localText = QCoreApplication::translate(
        "Strings::UsagePage", "Local", "Diagram label on usage page; means \"size of local network data\"");
    const QString externalText = QCoreApplication::translate(
        "Strings::UsagePage", "External", "Diagram label on usage page; means \"size of extern network data\"");
    p.drawText(T.translated(T.width(), 0), Qt::AlignHCenter | Qt::AlignTop,
               sfm.elidedText(localText, Qt::ElideRight, locLabelWidth));
    p.drawText(T, Qt::AlignHCenter | Qt::AlignTop, sfm.elidedText(externalText, Qt::ElideRight, locLabelWidth));
    return T;
}

// The bars in B between the direction values and the locality labels.
void drawBars(QPainter& p, const QRect& B, int dir, int loc, const SummaryBytes& b)
{
    CSkinInfo& skin = CSkinInfo::instance();
    const quint64 m = std::max(b.in, b.out);
    const auto bar = [&](int x, int width, quint64 v, const QColor& colour) {
        // The larger direction total fills the full height, so the four bars compare directly.
        // With 60 pixels, 300 in (100 local) and 150 out (50 local), external gets 40 and 20,
        // local 20 and 10. Without traffic the division is skipped and each bar is one pixel.
        int h = m == 0 ? 1 : int(double(B.height()) * double(v) / double(m));
        if (h < 1)
            h = 1;
        p.fillRect(QRect(x, B.y() + B.height() - h, width, h), colour);
    };
    const int q1 = int(B.x() + 0.25 * B.width());
    const int q3 = int(B.x() + 0.75 * B.width());
    // A single direction fills the 21 columns from q - 10 to q + 10; a pair uses 10 on each side
    // of q and leaves q itself empty.
    const int inWidth = dir == 0 ? 21 : 10;
    const int outWidth = dir == 1 ? 21 : 10;
    if (loc != 1 && dir != 1)
        bar(q1 - 10, inWidth, b.in - b.localIn, skin.color(81));
    if (loc != 2 && dir != 1)
        bar(q3 - 10, inWidth, b.localIn, skin.color(81));
    if (loc != 1 && dir != 0)
        bar(dir == 1 ? q1 - 10 : q1 + 1, outWidth, b.out - b.localOut, skin.color(93));
    if (loc != 2 && dir != 0)
        bar(dir == 1 ? q3 - 10 : q3 + 1, outWidth, b.localOut, skin.color(93));
}

}  // namespace

void CTrafficStatSummaryWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int dir = d->direction;
    const int loc = d->locality;
    SummaryBytes b;
    // Zeroed here once, so the total, ring and bars agree on the direction. Locality removes no
    // bytes at this point; drawLocality and drawBars leave out its parts themselves.
    b.in = dir == 1 ? 0 : d->totals.firstBytes;
    b.localIn = dir == 1 ? 0 : d->totals.localFirstBytes;
    b.out = dir == 0 ? 0 : d->totals.secondBytes;
    b.localOut = dir == 0 ? 0 : d->totals.localSecondBytes;
    b.total = b.in + b.out;

    QRect C = contentsRect();
    QRect R0 = C.adjusted(40, 10, -40, 0);
    const int w = R0.width();
    // Keeps the ring between 114 and 150 wide while staying centred: 170 loses 10 on each side,
    // 100 gains 7.
    if (w > 150)
        R0.adjust((w - 150) / 2, 0, -((w - 150) / 2), 0);
    else if (w < 114)
        R0.adjust(-((114 - w) / 2), 0, (114 - w) / 2, 0);
    R0.setHeight(R0.width());
    const QRect R1 = R0.adjusted(13, 13, -13, -13);
    drawTotal(p, R1, valueFont_, b.total);
    drawRing(p, R0, R1, b);

    C.setTop(R0.bottom() + 6);
    // The bars get whatever height remains, so the direction values and the locality rows must be
    // placed first; the 20 clears the line of values.
    C.setTop(drawDirections(p, C, valueFont_, dir, b) + 20);
    const QRect labels = drawLocality(p, C, valueFont_, loc, b);
    C.setBottom(labels.top() - 1);
    drawBars(p, C.adjusted(0, 10, 0, -5), dir, loc, b);
}
