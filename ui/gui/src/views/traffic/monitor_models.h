#pragma once
// The graph page's side-panel models: applications (CMonitorAppsInfoModel) and traffic
// types (CMonitorTraffInfoModel), each behind a summary row, with the texts, fonts and
// colours their tables paint. Roles 269 and 270 give the number and the name font.
#include "../apps_info_base_model.h"
#include "traff_info_model.h"

#include <QColor>
#include <QFont>
#include <QPixmap>

enum MonitorPanelRole { NumberFontRole = 269, NameFontRole = 270 };

// The number and the name font of the panels' tables, for the interface's language.
void monitorPanelFonts(QFont& number, QFont& name);

// What both panel models add to their range model: the summary row, the two fonts, the
// header's arrows over the in and out columns and its grey, and the cells' alignment.
template <class Base>
class CMonitorPanelModel : public Base {
public:
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return headerText(section);
        case Qt::DecorationRole:
            if (section == 1)
                return QPixmap(QStringLiteral(":/Shared/arrow_down.png"));
            if (section == 2)
                return QPixmap(QStringLiteral(":/Shared/arrow_up.png"));
            return {};
        case Qt::ForegroundRole:
            return QColor(162, 162, 162);
        default:
            return QAbstractItemModel::headerData(section, orientation, role);
        }
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role == NumberFontRole)
            return numberFont_;
        if (role == NameFontRole)
            return nameFont_;
        if (!index.isValid() || !this->dataProxy())
            return {};
        if (role == Qt::FontRole)
            return index.column() == 0 ? nameFont_ : numberFont_;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return cellData(index, role);
    }

protected:
    CMonitorPanelModel() : Base(true) { monitorPanelFonts(numberFont_, nameFont_); }

    // The header's text (and tooltip) of a column.
    virtual QVariant headerText(int section) const = 0;
    // A valid cell's other roles, with a store behind the model.
    virtual QVariant cellData(const QModelIndex& index, int role) const = 0;
    // The range model's own value, under what the panel adds.
    QVariant baseData(const QModelIndex& index, int role) const { return Base::data(index, role); }

private:
    QFont numberFont_;
    QFont nameFont_;
};

class CMonitorAppsInfoModel : public CMonitorPanelModel<CAppsInfoBaseModel> {
    Q_OBJECT
public:
    CMonitorAppsInfoModel();

    int columnCount(const QModelIndex& parent = {}) const override;

protected:
    QVariant headerText(int section) const override;
    QVariant cellData(const QModelIndex& index, int role) const override;

private:
    QPixmap summaryIcon_;
};

class CMonitorTraffInfoModel : public CMonitorPanelModel<CTraffInfoBaseModel> {
    Q_OBJECT
public:
    int columnCount(const QModelIndex& parent = {}) const override;

protected:
    QVariant headerText(int section) const override;
    QVariant cellData(const QModelIndex& index, int role) const override;
};
