/*
 * Holds a copy of one application's hosts and byte totals and serves them as a table of host,
 * received and sent. setSummary replaces everything at once; the view then reads cells through
 * data, while the details widget reads the totals.
 */
#include "app_ip_info_model.h"

#include <controls/country_flag.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <QPixmap>

CAppIpInfoModel::CAppIpInfoModel(QObject* parent)
    : QAbstractTableModel(parent), nameFont_(uiFont(-1, -1)), numberFont_(QStringLiteral("Arial"))
{
    nameFont_.setPixelSize(11);
    numberFont_.setPixelSize(11);
}

CAppIpInfoModel::CAppIpInfoModel(const AppHostsRow& summary, QObject* parent) : CAppIpInfoModel(parent)
{
    setSummary(summary);
}

void CAppIpInfoModel::setSummary(const AppHostsRow& summary)
{
    // All fields change between the two reset calls, so an attached view drops its old indexes and
    // reads the new rows.
    beginResetModel();
    received_ = summary.firstBytes;
    sent_ = summary.secondBytes;
    total3_ = summary.unused1;
    total4_ = summary.unused2;
    appId_ = std::int32_t(summary.id);
    hosts_ = summary.hosts;
    endResetModel();
}

int CAppIpInfoModel::rowCount(const QModelIndex&) const { return int(hosts_.size()); }

int CAppIpInfoModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CAppIpInfoModel::data(const QModelIndex& index, int role) const
{
    // Answered before the index is checked, since the details widget asks for the number font with
    // an invalid index.
    if (role == Qt::FontRole)
        return index.column() == HostColumn ? nameFont_ : numberFont_;
    if (!index.isValid() || index.row() < 0 || index.row() >= int(hosts_.size()))
        return {};
    const HostSubRow& h = hosts_[std::size_t(index.row())];
    switch (index.column()) {
    case HostColumn:
        switch (role) {
        case Qt::DisplayRole:
            // The length is passed along, so the text need not end in a null character.
            return QString::fromUtf8(h.host.data(), int(h.host.size()));
        case Qt::DecorationRole:
            return CCountryFlag::forCountry(QString::fromUtf8(h.region.data(), int(h.region.size()))).pixmap();
        case Qt::ForegroundRole:
            return CSkinInfo::instance().color(121);
        default:
            return {};
        }
    case ReceivedColumn:
    case SentColumn:
        switch (role) {
        case Qt::DisplayRole:
            // Both byte columns share this branch and differ only in the counter they read.
            return formatBytes(index.column() == ReceivedColumn ? h.firstBytes : h.secondBytes);
        case Qt::ForegroundRole:
            return CSkinInfo::instance().color(122);
        default:
            return {};
        }
    default:
        return {};
    }
}
