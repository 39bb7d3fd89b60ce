// The alert marks of the main graph: built from the alerts at every paint, kept until the
// next one for the hit test of a press.
#include "main_traffic_view.h"

#include <alert_info.h>
#include <catalogue/alert_catalogue.h>
#include <controls/app_pixmap.h>
#include <controls/popup_info_base.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <views/alerts/alert_tab_popup.h>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

// Anchors are pushed in the order of alerts_, so the indexes kept in each mark point into that
// deque. They hold only as long as alerts_ is unchanged.
void MainTrafficView::buildAlertMarks()
{
    marks_.clear();
    if (alerts_.empty())
        return;
    std::vector<QPointF> anchors;
    anchors.reserve(alerts_.size());
    for (const AlertInfo& a : alerts_)
        anchors.push_back(markPoint(a.time()));
    marks_ = groupAlertMarks(anchors, plotRect().left());
}

void MainTrafficView::drawAlertMarks(QPainter* p)
{
    buildAlertMarks();
    if (alerts_.empty())
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    const bool russian = isRussianUiLanguage();
    const bool chinese = isChineseUiLanguage();
    // Pixels to move a figure left of centre. Russian takes one per character, so "12" moves by 2;
    // Chinese moves two characters 1 to the right and leaves others; other languages move 1 left.
    const auto numberShift = [&](const QString& text) -> double {
        if (russian)
            return text.size();
        if (chinese)
            return text.size() == 2 ? -1 : 0;
        return 1;
    };
    const QFontMetrics numberMetrics(markNumberFont_);
    const QFontMetrics unitMetrics(markUnitFont_);
    for (const AlertMark& m : marks_) {
        // A mark's pictures and text are costly (an SVG with text each): a paint that does not
        // reach it (a shift paints a few columns) leaves it out.
        const QRectF drawn = alertMarkRect(m.anchor) | alertOpenPointRect(m.anchor);
        // The union covers both forms of a mark, closed and open, so the test holds whichever is
        // drawn. Rounding goes outward, with 2 pixels to spare.
        const QRect reach = drawn.toAlignedRect().adjusted(-2, -2, 2, 2);
        if (!paintRegion_.intersects(reach))
            continue;
        const AlertInfo& a = alerts_[std::size_t(m.alerts.first())];
        const int n = int(m.alerts.size());
        // Comparing the first alert is enough, since alertMarkAt stores the first id of the mark
        // it opens. An open mark is drawn as a point, without picture or number.
        if (openAlertId_ != -1 && std::uint32_t(openAlertId_) == a.id()) {
            alertPointRenderer()->render(p, alertOpenPointRect(m.anchor));
            continue;
        }
        const QRectF r = alertMarkRect(m.anchor);
        QString number, unit;
        QRectF numberRect;
        QColor textColor;
        if (n == 1) {
            if (QSvgRenderer* picture = a.graphRenderer())
                picture->render(p, alertPictureRect(r));
            if (a.type() == AlertInfo::NetworkAccess) {
                AppDescriptor app(-1);
                if (a.app(app)) {
                    const QPixmap pic = appPixmap(app);
                    // Shifted by the fraction of the mark's left edge, so that it glides with
                    // the mark instead of jumping a pixel at a time.
                    const double left = std::floor(r.x());
                    // A mark at x = 100.3 is drawn at 100 with the picture itself moved right by
                    // 0.3.
                    const QImage shifted = shiftPictureRight(pic, r.x() - left);
                    // A picture 32 wide gets (51 - 32) / 2 = 9, the half dropped.
                    const int inset = (51 - pic.width()) / 2;  // centred on whole pixels
                    p->drawImage(QPointF(left + inset, std::floor(r.y()) + 9), shifted);
                }
            } else if (a.type() == AlertInfo::OverallTraffic && a.trafficLimitPayload()) {
                splitBytes(trafficLimitAmount(a), &number, &unit, true);
                numberRect = alertFigureRect(r);
                if (numberMetrics.horizontalAdvance(number) % 2 != 0)
                    numberRect.translate(-1, 0);
                textColor = QColor(255, 255, 255);
            }
        } else {
            alertGroupRenderer()->render(p, alertPictureRect(r));
            number = QString::number(n);
            numberRect = alertNumberRect(r);
            textColor = QColor(255, 110, 0);
        }
        // Single alerts other than traffic limits have no figure and are finished here.
        if (number.isEmpty())
            continue;
        QPainterPath text;
        // addText takes the left end of the baseline, so top() of the rectangle is where the
        // figure stands, not its upper edge.
        text.addText(
            QPointF(numberRect.center().x() - numberMetrics.horizontalAdvance(number) / 2.0 - numberShift(number),
                    numberRect.top()),
            markNumberFont_, number);
        if (!unit.isEmpty()) {
            const QRectF u = alertUnitRect(r);
            text.addText(
                QPointF(u.center().x() - unitMetrics.horizontalAdvance(unit) / 2.0 + (russian ? -1 : 1), u.top()),
                markUnitFont_, unit);
        }
        p->setPen(Qt::NoPen);
        p->setBrush(textColor);
        p->drawPath(text);
    }
    p->restore();
}

// Tests against the marks of the last paint, so a press meets what is on the screen. Where marks
// overlap, the earliest in the list wins.
bool MainTrafficView::alertMarkAt(const QPoint& pos)
{
    const AlertMark* hit = nullptr;
    for (const AlertMark& m : marks_)
        if (alertMarkRect(m.anchor).contains(pos)) {
            hit = &m;
            break;
        }
    if (hit == nullptr)
        return false;
    QList<std::uint32_t> ids;
    for (int i : hit->alerts)
        if (std::size_t(i) < alerts_.size())
            ids << alerts_[std::size_t(i)].id();
    if (ids.isEmpty())
        return false;
    // The pop-ups belong to the main window; a graph shown on its own opens them on its own window.
    QWidget* owner = CPopupInfoBaseWidget::mainWindow();
    if (owner == nullptr || (owner != this && !owner->isAncestorOf(this)))
        owner = window();
    const QRect anchor = alertOpenPointRect(hit->anchor).toRect();
    // mapTo needs an ancestor of this view, which the choice of owner above ensures; when the view
    // is its own window, the point needs no mapping.
    const QRect placed(owner == this ? anchor.topLeft() : mapTo(owner, anchor.topLeft()), anchor.size());
    const std::uint32_t first = ids.first();
    showAlertInfoPopup(owner, placed, ids);
    if (auto* popup = qobject_cast<CPopupInfoBaseWidget*>(currentAlertInfoPopup())) {
        connect(popup, &CPopupInfoBaseWidget::infoClosing, this, &MainTrafficView::popupClosed, Qt::UniqueConnection);
        // Kept as int so that -1 can mean no open mark; drawAlertMarks casts it back to unsigned
        // before comparing.
        openAlertId_ = int(first);
        update();
    }
    // The press counts as handled even if no pop-up came up to connect to.
    return true;
}

// The leading :: picks the free function; without it the method would call itself without end.
void MainTrafficView::closeAlertPopups() { ::closeAlertPopups(); }
