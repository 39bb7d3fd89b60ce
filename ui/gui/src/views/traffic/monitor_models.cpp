/*
 * Supplies the texts, icons and colours of the graph page's two side tables, applications and
 * traffic types. The shared base answers font and alignment roles itself and passes other roles of
 * valid cells to cellData, which overrides some and leaves the rest to the range model through
 * baseData. In both models a null row pointer stands for the summary row, so it has to be tested
 * before the row is used.
 */
#include "monitor_models.h"

#include <shell/formatting.h>
#include <shell/language_fonts.h>

#include <QCoreApplication>
#include <QColor>

// The panel models call this once, while they are constructed, so a model built before a change of
// language keeps its earlier fonts. Russian alters only the number font and Chinese only the name
// font, which grows by one point.
void monitorPanelFonts(QFont& number, QFont& name)
{
    number = uiFont2Adjusted(7, 1);
    name = uiFont(7, -1);
    if (uiLanguageIndex() == 1)
        applyRussianFontFallback(number, true);
    else if (isChineseUiLanguage())
        name.setPointSize(name.pointSize() + 1);
}

namespace {

QString appHeaderText()
{
    return QCoreApplication::translate(
        "Strings::GraphPage", "App",
        "First column header in apps table and last column in traffic table of the graph.");
}

}  // namespace

CMonitorAppsInfoModel::CMonitorAppsInfoModel() : summaryIcon_(QStringLiteral(":/Shared/all_apps.png")) {}

int CMonitorAppsInfoModel::columnCount(const QModelIndex&) const { return 3; }

QVariant CMonitorAppsInfoModel::headerText(int section) const
{
    // Only the name column has text; the base puts arrows over columns 1 and 2.
    return section == 0 ? QVariant(appHeaderText()) : QVariant();
}

QVariant CMonitorAppsInfoModel::cellData(const QModelIndex& index, int role) const
{
    const AppStatRow* row = appRow(index.row());
    // The check state marks a hidden application, whose cells are painted in lighter greys. The
    // summary row has no row pointer and so is never shown as hidden.
    const bool hidden = row && baseData(index, Qt::CheckStateRole).toBool();
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return row ? baseData(index, NameRole)
                       : QVariant(QCoreApplication::translate("Strings::GraphPage", "All apps",
                                                              "Name of the first row of apps table element, this row "
                                                              "makes graph show data for all apps"));
        if (index.column() == 1)
            return formatBytes(baseData(index, InRole).toULongLong(), true);
        if (index.column() == 2)
            return formatBytes(baseData(index, OutRole).toULongLong(), true);
        return {};
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        return row ? baseData(index, PixmapRole) : QVariant(summaryIcon_);
    case Qt::ForegroundRole:
        if (index.column() == 0)
            return hidden ? QColor(QStringLiteral("#959595")) : QColor(0, 0, 0, 255);
        return hidden ? QColor(QStringLiteral("#bbbbbb")) : QColor(QStringLiteral("#919191"));
    default:
        return baseData(index, role);
    }
}

int CMonitorTraffInfoModel::columnCount(const QModelIndex&) const { return 4; }

QVariant CMonitorTraffInfoModel::headerText(int section) const
{
    if (section == 0)
        return QCoreApplication::translate("Strings::GraphPage", "Type",
                                           "First column header in traffic table of the graph.");
    if (section == 3)
        return appHeaderText();
    return {};
}

QVariant CMonitorTraffInfoModel::cellData(const QModelIndex& index, int role) const
{
    const TypeAppsRow* row = typeRow(index.row());
    switch (role) {
    case Qt::ForegroundRole:
        return index.column() == 0 ? QColor(0, 0, 0) : QColor(145, 145, 145);
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return row ? baseData(index, NameRole)
                       : QVariant(QCoreApplication::translate("Strings::GraphPage", "All traffic",
                                                              "Name of the first row of apps table element, this row "
                                                              "makes graph show data for all apps"));
        case 1:
            return formatBytes(baseData(index, InRole).toULongLong(), true);
        case 2:
            return formatBytes(baseData(index, OutRole).toULongLong(), true);
        case 3: {
            // The summary row counts the entries of allTraffic(), a type's row only its own
            // applications.
            const std::size_t n = row ? row->apps.size() : allTraffic().rows.size();
            // The text stands beside the column's picture and counts the others: 4 applications
            // give "+3". With one or none the cell has no text, and the test also keeps the
            // unsigned n - 1 from wrapping at 0.
            if (n > 1)
                return QCoreApplication::translate(
                           "Strings::GraphPage", "+%1",
                           "Shows an amount of apps for current traffic type; %1 is an amount of apps.")
                    .arg(n - 1);
            return {};
        }
        default:
            return {};
        }
    case Qt::DecorationRole:
        // Pictures belong to the application column alone; the type names in column 0 have none.
        return index.column() == 3 ? baseData(index, PixmapRole) : QVariant();
    default:
        return baseData(index, role);
    }
}
