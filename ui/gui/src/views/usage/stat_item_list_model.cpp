/*
 * Presents a one-column source model as a two-column table with a summary row on top. Row 0 shows
 * the label and icon given to setSource, plus the source's direction total; the rows below forward
 * to the source one row up. Nothing is copied from the source: data() queries it on each call.
 */
#include "stat_item_list_model.h"

#include "traff_stat_models.h"

#include <shell/formatting.h>
#include <shell/language_fonts.h>

#include <QColor>

CStatItemListModel::CStatItemListModel() : nameFont_(uiFont(7, -1)), valueFont_(uiFont2Adjusted(7, 1))
{
    if (isChineseUiLanguage())
        nameFont_.setPointSize(nameFont_.pointSize() + 1);
    applyRussianFontFallback(valueFont_, true);
}

CStatItemListModel::~CStatItemListModel() = default;

void CStatItemListModel::setSource(QAbstractItemModel* source, const QString& label, const QPixmap& icon)
{
    beginResetModel();
    source_ = source;
    label_ = label;
    icon_ = icon;
    endResetModel();
}

int CStatItemListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !source_)
        return 0;
    // The extra row is the summary, so 5 source rows give 6 here and an empty source still gives
    // 1.
    return source_->rowCount() + 1;
}

int CStatItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CStatItemListModel::data(const QModelIndex& index, int role) const
{
    // Both font roles are answered before the source and index checks, so they work even with an
    // invalid index.
    if (role == ValueFontRole)
        return valueFont_;
    if (role == NameFontRole)
        return nameFont_;
    if (!source_ || !index.isValid())
        return {};
    const int row = index.row();
    const int column = index.column();
    // Row 3 reads source row 2. Row 0 keeps an invalid index, so it never counts as hidden below.
    const QModelIndex src = row >= 1 ? source_->index(row - 1, 0) : QModelIndex();
    if (role == Qt::FontRole)
        return column == 0 ? nameFont_ : valueFont_;
    if (role == Qt::ForegroundRole) {
        const bool hidden = src.isValid() && src.data(Qt::CheckStateRole).toBool();
        if (column == 0)
            return QColor(hidden ? "#959595" : "#000000");
        return QColor(hidden ? "#bbbbbb" : "#919191");
    }
    if (column == 0) {
        if (row == 0) {
            if (role == Qt::DisplayRole)
                return label_;
            if (role == Qt::DecorationRole)
                return icon_.isNull() ? QVariant() : QVariant(icon_);
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::DecorationRole || role == CTraffStatBaseModel::StatKeyRole)
            return src.data(role);
        return {};
    }
    if (role == Qt::DisplayRole) {
        // The total is read through source row 0; a null variant converts to 0.
        const QVariant v = row == 0 ? source_->index(0, 0).data(CTraffStatBaseModel::DirectionTotalRole)
                                    : src.data(CTraffStatBaseModel::DirectionValueRole);
        return formatBytes(v.toULongLong(), true);
    }
    if (role == CTraffStatBaseModel::StatKeyRole)
        return src.isValid() ? src.data(role) : QVariant();
    return {};
}
