#pragma once
// The graph page's side-panel models: applications (CMonitorAppsInfoModel) and traffic
// types (CMonitorTraffInfoModel), each behind a summary row, with the texts, fonts and
// colours their tables paint. Roles 269 and 270 give the number and the name font.
#include "../apps_info_base_model.h"
#include "traff_info_model.h"

#include <QFont>
#include <QPixmap>

enum MonitorPanelRole { NumberFontRole = 269, NameFontRole = 270 };

class CMonitorAppsInfoModel : public CAppsInfoBaseModel {
    Q_OBJECT
public:
    CMonitorAppsInfoModel();

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QPixmap summaryIcon_;
    QFont numberFont_;
    QFont nameFont_;
};

class CMonitorTraffInfoModel : public CTraffInfoBaseModel {
    Q_OBJECT
public:
    CMonitorTraffInfoModel();

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QFont numberFont_;
    QFont nameFont_;
};
