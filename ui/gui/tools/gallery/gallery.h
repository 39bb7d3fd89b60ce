#pragma once
// The controls gallery: every control of the kit in each of its states, on pages the
// gallery program shows and the tests photograph.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <controls/graph_source.h>
#include <controls/more_button_painter.h>

#include <map>

class QStandardItemModel;
class QTableView;
class CDateTimeLabel;

namespace gallery {

enum class State { Normal, Hover, Pressed, Disabled };
const char* stateName(State s);

// The basic controls, one kind a row of the states page.
QStringList controlKinds();
QWidget* createControl(const QString& kind, QWidget* parent);
// Puts a control into a state without a pointer (the gallery program's static page).
void forceState(QWidget* control, State state);
QWidget* buildStatesPage(QWidget* parent = nullptr);

// Synthetic traffic: a few hours of waves per key, and alerts at given times.
class ScriptedGraphSource : public CGraphSource {
public:
    std::vector<int64_t> alerts;
    double scale = 1.0;

    void graphData(int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out) const override;
    void graphDataForKey(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                         GraphSeries& out) const override;
    void graphDataForKey2(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                          GraphSeries& out) const override;
    std::vector<int64_t> alertTimes(int64_t from, int64_t to) const override;
    mutable int queries = 0;
};

// A firewall-like table: name, blocked check, hosts ("+N more") and graph columns.
struct TablePage {
    QWidget* page = nullptr;
    QTableView* table = nullptr;
    QStandardItemModel* model = nullptr;
    std::vector<std::unique_ptr<HostListRecord>> hosts;
};
TablePage buildTablePage(QWidget* parent = nullptr);

// The mini graph of a connection tab on its tab background, enlarged `zoom` times.
QPixmap miniGraphPicture(const CGraphSource* source, int zoom);

QWidget* buildFlagsPage(QWidget* parent = nullptr);
QStringList flagCodes();

// A main-window stand-in with two date labels; the pop-up opens under the first.
struct CalendarPage {
    QWidget* window = nullptr;
    CDateTimeLabel* from = nullptr;
    CDateTimeLabel* to = nullptr;
};
CalendarPage buildCalendarPage(QWidget* parent = nullptr);

QWidget* buildLabelsPage(QWidget* parent = nullptr);
QStringList labelTexts();

}  // namespace gallery
