/*
 * Draws one usage list row by row and turns mouse events on its rows into requests for details.
 * The delegate reads what it shows from the model's roles at paint time: icon, name and colours,
 * then the byte counts and list maxima for the bar. Its signal carries rectangles in the list's
 * coordinates; the widget shifts them into its own and sends them on, and the page shifts them to
 * the screen. One function gives the icon's rectangle for painting and for hit tests, so the two
 * agree.
 */
#include "traffic_stat_list.h"
#include "ui_traffic_stat_list_widget.h"

#include "traff_stat_models.h"

#include <controls/elided_label.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QListView>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Used both for the size hint and for rowCapacity, so the number of rows asked for keeps matching
// the rows that fit.
constexpr int rowHeight = 22;
}

QRect CStatListDelegate::hotRect(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
    // A rectangle of width 0 contains no point, so a row without a picture never reports a hover.
    if (pm.isNull())
        return QRect(option.rect.topLeft(), QSize(0, 16));
    // Pixmap sizes are in device pixels: a 32 x 32 picture with ratio 2 covers 16 x 16 here.
    return QRect(option.rect.topLeft(), pm.size() / pm.devicePixelRatio());
}

QSize CStatListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(0, rowHeight); }

void CStatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    QRect r = option.rect;
    const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pm.isNull()) {
        painter->drawPixmap(hotRect(option, index).topLeft(), pm);
        r.setLeft(r.left() + int(pm.width() / pm.devicePixelRatio()) + 5);
    }

    // The texts start at their row's top: raised above it, into the foot of the row
    // above, they lost their tops in the first row, which has nothing above it in the list.
    QRect name = r.adjusted(0, 0, -55, 0);
    // The name ends 55 pixels before the right edge and the value takes the last 50, which leaves
    // 5 free pixels between them.
    name.setHeight(14);
    const QVariant fg = index.data(Qt::ForegroundRole);
    painter->setPen(fg.isValid() ? fg.value<QColor>() : option.palette.color(QPalette::Text));
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
    const QFontMetrics fm = painter->fontMetrics();
    painter->drawText(name, Qt::AlignLeft | Qt::AlignTop,
                      fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, name.width()));

    const int direction = index.data(CTraffStatBaseModel::DirectionRole).toInt();
    const quint64 in = index.data(CTraffStatBaseModel::IncomingBytesRole).toULongLong();
    const quint64 out = index.data(CTraffStatBaseModel::OutgoingBytesRole).toULongLong();
    const quint64 v = direction == 0 ? in : direction == 1 ? out : in + out;
    QRect value = r;
    value.setLeft(value.right() - 49);
    value.setHeight(14);
    painter->drawText(value, Qt::AlignLeft | Qt::AlignTop,
                      fm.elidedText(formatBytes(v, true), Qt::ElideRight, value.width()));

    QRect bar = r.adjusted(0, 0, -5, 0);
    // Below the font's real descent with a clear line between (the 14-pixel name box is
    // shorter than most fonts' line, and the bar ran through the descenders), inside the row.
    bar.setTop(std::min(std::max(name.bottom() + 1, name.top() + fm.ascent() + fm.descent() + 2), r.bottom() - 2));
    // Set after the top, because moving the top keeps the bottom edge and so changes the height.
    // With r.bottom() - 2 as the lowest top, the third line falls on the row's last one.
    bar.setHeight(3);
    const int W = bar.width();
    const double maxIn = double(index.data(CTraffStatBaseModel::MaxIncomingRole).toULongLong());
    const double maxOut = double(index.data(CTraffStatBaseModel::MaxOutgoingRole).toULongLong());
    // Truncated, but at least one pixel, so a tiny or zero amount still leaves a mark. The
    // branches below check first that whole is above zero. With W = 100, 30 of 40 gives 75.
    const auto width = [W](double part, double whole) { return std::max(1, int(std::trunc(W * part / whole))); };
    QRect inBar, outBar;
    if (direction == 0 && maxIn > 0) {
        inBar = QRect(bar.left(), bar.top(), width(double(in), maxIn), bar.height());
    } else if (direction == 1 && maxOut > 0) {
        outBar = QRect(bar.left(), bar.top(), width(double(out), maxOut), bar.height());
    } else if (direction == 2 && maxIn > 0 && maxOut > 0) {
        // Both bars share one scale so that they fit end to end. With W = 120, maxima of 300 and
        // 100, and 150 in and 100 out, S is 400 and the bars get 45 and 30 pixels.
        const double S = maxIn + maxOut;
        inBar = QRect(bar.left(), bar.top(), width(double(in), S), bar.height());
        outBar = QRect(inBar.right() + 1, bar.top(), width(double(out), S), bar.height());
    }
    painter->setPen(Qt::NoPen);
    CSkinInfo& skin = CSkinInfo::instance();
    if (!inBar.isEmpty())
        painter->fillRect(inBar, skin.color(81));
    if (!outBar.isEmpty())
        painter->fillRect(outBar, skin.color(93));
    painter->restore();
}

bool CStatListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove) {
        auto* e = static_cast<QMouseEvent*>(event);
        const QRect hot = hotRect(option, index);
        // Moves without a button reach this point because the widget turns mouse tracking on. A
        // hover passes false for forceShow, a click true.
        if (e->buttons() == Qt::NoButton && hot.contains(e->pos())) {
            const QVariant details = index.data(CTraffStatBaseModel::StatDetailsRole);
            if (details.isValid())
                emit needShowInfo(details, option.rect, hot, false);
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        // The row's lowest 5 pixels don't take clicks: of 22 lines the upper 17 do.
        if (e->button() == Qt::LeftButton && option.rect.adjusted(0, 0, 0, -5).contains(e->pos())) {
            const QVariant details = index.data(CTraffStatBaseModel::StatDetailsRole);
            if (details.isValid())
                emit needShowInfo(details, option.rect, hotRect(option, index), true);
        }
    }
    return QAbstractItemDelegate::editorEvent(event, model, option, index);
}

CTrafficStatListWidget::CTrafficStatListWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CTrafficStatListWidget>())
{
    ui->setupUi(this);
    ui->nameLabel->setStyleSheet(QStringLiteral("#nameLabel {\n  color: %1;\n  font: bold 12px \"%2\";\n}\n")
                                     .arg(CSkinInfo::instance().color(0).name(), uiFont(-1, -1).family()));
    ui->listView->viewport()->setAutoFillBackground(false);
    delegate_ = new CStatListDelegate(this);
    ui->listView->setItemDelegate(delegate_);
    ui->listView->setMouseTracking(true);
    QObject::connect(delegate_, &CStatListDelegate::needShowInfo, this,
                     [this](const QVariant& data, QRect showNear, QRect hot, bool force) {
                         const QPoint shift = ui->listView->mapTo(this, QPoint(0, 0));
                         emit needShowInfo(data, showNear.translated(shift), hot.translated(shift), force);
                     });
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, ui->listView->viewport(),
                     qOverload<>(&QWidget::update));
}

// Defined here, where the Ui class is complete, as unique_ptr needs that to delete it.
CTrafficStatListWidget::~CTrafficStatListWidget() = default;

void CTrafficStatListWidget::setModel(QAbstractItemModel* model) { ui->listView->setModel(model); }

// Counts whole rows: a height of 230 gives 10, and the 10 pixels left over count for none.
int CTrafficStatListWidget::rowCapacity() const { return ui->listView->height() / rowHeight; }

CElidedLabel* CTrafficStatListWidget::nameLabel() const { return ui->nameLabel; }

QListView* CTrafficStatListWidget::listView() const { return ui->listView; }

void CTrafficStatListWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ui->nameLabel->setMaximumWidth(width() - 26);
}
