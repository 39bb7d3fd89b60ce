// The bottom bar of the main graph: the legend and time axis without a selection; with one,
// the bucket under the line: its time, its totals and two buttons naming its busiest
// program and host, which open their list pop-ups when the pointer rests on them.
#include "main_traffic_view.h"

#include <app_descriptor.h>
#include <controls/app_pixmap.h>
#include <controls/country_flag.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>
#include <views/info/app_info_popup.h>
#include <views/info/app_list_popup.h>
#include <views/info/host_list_popup.h>

#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

// `count` is the full number of rows, the one already named on the button included, so 5 gives "
// +4 more". drawInfoButton asks for the text only from 2 up.
QString MainTrafficView::moreText(int count)
{
    return QCoreApplication::translate(
               "Strings::GraphPage", " +%1 more",
               "Part of a button text, means \"+ some more apps/hosts\"; %1 - apps/hosts amount")
        .arg(count - 1);
}

// Returns false when there is no bucket to show; callers then act as if nothing were selected.
bool MainTrafficView::currentBucket(std::int64_t* from, std::int64_t* to) const
{
    // Held while the pointer is in the bottom bar; else the bucket under the line.
    if (hoverTime_ != 0 && bucketEnd_ > bucketStart_) {
        *from = bucketStart_;
        *to = bucketEnd_;
        return true;
    }
    return sampleRangeAt(selectionX_, nullptr, from, to);
}

// Zeroed bounds match no real bucket, so the next ensureSelectionStatistics queries the store
// again.
void MainTrafficView::clearSelectionStatistics()
{
    appsSummary_.clear();
    hostsSummary_.clear();
    statsStart_ = statsEnd_ = 0;
}

// The bucket's bounds are the cache key: painting and hovering can both call this, and the store
// is asked only when the bucket changes. The two filter keys are not compared, so summaries
// fetched under other keys stay until clearSelectionStatistics runs.
void MainTrafficView::ensureSelectionStatistics()
{
    std::int64_t from = 0, to = 0;
    if (!proxy_ || selectionX_ == 0 || !currentBucket(&from, &to)) {
        clearSelectionStatistics();
        return;
    }
    if (from == statsStart_ && to == statsEnd_)
        return;
    proxy_->appsStatistics(from, to, appsSummary_, true, firstKey_, secondKey_, true, 4, true);
    proxy_->hostsStatistics(from, to, hostsSummary_, true, firstKey_, secondKey_, true, 4);
    statsStart_ = from;
    statsEnd_ = to;
}

QRect MainTrafficView::scrolledAxisBand() const
{
    // With a selection the bar shows its figures, which stay put.
    if (selectionX_ != 0)
        return QRect();
    // Right of the two arrows, where the labels are drawn.
    CSkinInfo& skin = CSkinInfo::instance();
    QRect band = axisBandRect();
    // Has to add up to the same left edge as the band in drawSelectionDetails: with arrows 16
    // pixels wide, 20 + 16 + 6 + 16 + 6 = 64.
    band.setLeft(20 + skin.pixmap(0).width() + 6 + skin.pixmap(12).width() + 6);
    return band;
}

void MainTrafficView::drawSelectionDetails(QPainter* p)
{
    CSkinInfo& skin = CSkinInfo::instance();
    const QPixmap in = skin.pixmap(0);
    const QPixmap out = skin.pixmap(12);
    std::int64_t from = 0, to = 0;
    if (selectionX_ == 0 || !currentBucket(&from, &to)) {
        // Empty rectangles keep hoverInfoButtons from opening a pop-up for buttons that are no
        // longer drawn.
        appButton_ = hostButton_ = QRect();
        QRect band = axisBandRect();
        band.setLeft(20);
        p->drawPixmap(band.left(), band.top() + (band.height() - in.height()) / 2, in);
        band.setLeft(band.left() + in.width() + 6);
        p->drawPixmap(band.left(), band.top() + (band.height() - out.height()) / 2, out);
        band.setLeft(band.left() + out.width() + 6);
        p->save();
        // The clip keeps the time labels from running over the arrows.
        p->setClipRect(band);
        TrafficView::drawBottomBarContent(p);
        p->restore();
        return;
    }

    p->save();
    QRect B = bottomBarRect().adjusted(20, 0, -20, 0);
    p->setPen(color(108));
    QFont font = p->font();
    font.setPointSize(8);
    p->setFont(font);
    // The label names the middle of the bucket: one from 1200 to 1260 shows 1230. The text is
    // lowered as a whole and only its first letter raised again.
    QString when = formatDateTime(time_t((from + to) / 2), 6).toLower();
    if (!when.isEmpty())
        when[0] = when[0].toUpper();
    QRect drawn;
    p->drawText(B.adjusted(0, 1, 0, 0), Qt::AlignRight | Qt::AlignVCenter, when, &drawn);
    // The bar now ends where the time text starts, so the totals and buttons are laid out in what
    // is left.
    B.setRight(drawn.left());

    // Must come before the totals and buttons, which read the two summaries.
    ensureSelectionStatistics();

    const QFont previous = p->font();
    p->setFont(totalsFont_);
    p->drawPixmap(B.left(), B.top() + (B.height() - in.height()) / 2, in);
    p->drawText(B.adjusted(in.width() + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                formatBytes(appsSummary_.sums[0], false));
    p->drawPixmap(B.left() + 56, B.top() + (B.height() - out.height()) / 2, out);
    p->drawText(B.adjusted(out.width() + 60, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                formatBytes(hostsSummary_.sums[1], false));
    p->setFont(previous);

    B.setLeft(B.left() + 117);
    // At the full 320 pixels each button gets 156 and the second starts at 160, which leaves a gap
    // of 4.
    B.setWidth(std::min(B.width(), 320));
    const int w = B.width() / 2 - 4;
    appButton_ = QRect(B.left(), B.top(), w, B.height());
    hostButton_ = QRect(B.left() + B.width() / 2, B.top(), w, B.height());

    if (!appsSummary_.rows.empty()) {
        AppDescriptor app(-1);
        const std::int32_t id = std::int32_t(appsSummary_.rows.front().id);
        // The summary's ids are the shown store's, and so is the name.
        const bool found = proxy_ && proxy_->findApp(id, app);
        // A program the store does not find still gets its button, under the name "unknown".
        const QString name =
            found ? app.displayName()
                  : QCoreApplication::translate("Strings::GraphPage", "unknown",
                                                "App default name (part of a button text under the graph)");
        const int right = drawInfoButton(p, appButton_, appPixmap(app), 5, name, int(appsSummary_.rows.size()));
        // The button shrinks to what was drawn, so the empty space after the text does not react
        // to the pointer.
        appButton_.setRight(right);
    } else {
        // hoverInfoButtons takes a zero width as no button.
        appButton_.setWidth(0);
    }
    if (!hostsSummary_.rows.empty()) {
        const HostAppsRow& host = hostsSummary_.rows.front();
        const QPixmap flag = CCountryFlag::forCountry(QString::fromStdString(host.region)).pixmap();
        const int right =
            drawInfoButton(p, hostButton_, flag, 5, QString::fromStdString(host.host), int(hostsSummary_.rows.size()));
        hostButton_.setRight(right);
    } else {
        hostButton_.setWidth(0);
    }
    p->restore();
}

// Draws picture, name and " +N more" in a row and returns the right edge of what was drawn. The
// suffix gets its room first and the name is elided to fit the rest: in 156 pixels with a picture
// of 16, spacing 5 and a suffix of 40, the name has 156 - 21 - 44 = 91.
int MainTrafficView::drawInfoButton(QPainter* p, const QRect& r, const QPixmap& picture, int spacing,
                                    const QString& name, int count)
{
    p->drawPixmap(r.left(), r.top() + (r.height() - picture.height()) / 2 + 1, picture);
    const QFontMetrics fm(p->font());
    const QString more = count >= 2 ? moreText(count) : QString();
    const int w = more.isEmpty() ? 0 : fm.horizontalAdvance(more);
    QRect t = r.adjusted(picture.width() + spacing, 0, -w - 4, 0);
    if (t.width() <= 0) {
        // With zero width, right() lies one left of left(), so the suffix below starts where the
        // name would have.
        t.setWidth(0);
    } else {
        const QString elided = fm.elidedText(name, Qt::ElideRight, t.width());
        QRect drawn;
        p->drawText(t, Qt::AlignLeft | Qt::AlignVCenter, elided, &drawn);
        // The suffix follows the name as drawn, so a short name leaves no hole before it.
        t = drawn;
    }
    if (w > 0) {
        QRect drawn;
        p->drawText(QRect(QPoint(t.right() + 1, r.top()), r.bottomRight()), Qt::AlignLeft | Qt::AlignVCenter, more,
                    &drawn);
        t.setRight(drawn.right());
    }
    return t.right();
}

// Tests the rectangles left by the last paint, so it can only hit buttons that were drawn then.
void MainTrafficView::hoverInfoButtons(const QPoint& pos)
{
    const bool onApp = appButton_.width() > 0 && appButton_.contains(pos);
    const bool onHost = hostButton_.width() > 0 && hostButton_.contains(pos);
    if (!onApp && !onHost)
        return;
    const QRect button = onApp ? appButton_ : hostButton_;
    const QRect anchor(mapToGlobal(button.topLeft()), button.size());
    const QRect place = anchor.adjusted(0, 8, 0, -8);
    ensureSelectionStatistics();
    // The low 32 bits of the bucket's start serve as the owner number, so the same bucket gives
    // the same number each time.
    const unsigned owner = unsigned(std::uint64_t(bucketStart_) & 0xFFFFFFFFu);
    // The bucket holds while the pop-up shows; its closing lets it go.
    const QPointer<MainTrafficView> self(this);
    // Runs when the delayed pop-up appears, by which time this view may be gone; hence the guarded
    // pointer instead of `this`.
    const auto shown = [self](CPopupInfoBaseWidget* popup) {
        if (!self || !popup)
            return;
        self->barPopup_ = popup;
        // Unique, so that a pop-up widget shown again does not call appInfoClosed twice for one
        // closing.
        QObject::connect(popup, &CPopupInfoBaseWidget::infoClosing, self.data(), &MainTrafficView::appInfoClosed,
                         Qt::UniqueConnection);
    };
    if (onApp)
        showAppInfoListPopupDelayed(nullptr, place, anchor, owner, appsSummary_, false, 3, shown);
    else
        showHostInfoListPopupDelayed(nullptr, place, anchor, owner, hostsSummary_, false, 3, shown);
}

// The null test matters: barPopup_ is null while no pop-up is open, and a null argument would
// otherwise compare equal to it.
bool MainTrafficView::holdsHoverBucket(const CPopupInfoBaseWidget* popup) const
{
    return popup && (popup == barPopup_ || qobject_cast<const CAppInfoPopupWidget*>(popup));
}

// Lets the held bucket go only if the pointer has left the bar; inside it the figures stay as they
// are. With hoverTime_ at zero, currentBucket falls back to the bucket under the line, hence the
// repaint.
void MainTrafficView::appInfoClosed()
{
    barPopup_.clear();
    if (hoverTime_ != 0 && !bottomBarRect().contains(mapFromGlobal(QCursor::pos()))) {
        hoverTime_ = 0;
        update();
    }
}
