#pragma once
// What the graph page's two side panels share: the table behind a sort proxy, its header
// and delegates, the column fitting, the scroll bar's width, the summary row selected on
// first show, and one query task at a time off the GUI thread (a request made while it
// runs is dropped; the window's next tick repeats it).
#include <QSortFilterProxyModel>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <memory>

class CMonitorAppTraffTableView;
class QAbstractItemModel;

class CMonitorPanelBase : public QWidget {
    Q_OBJECT
public:
    QSortFilterProxyModel* sortModel() const { return sort_.get(); }
    // The selected row's key (role 257); -1 for the summary row or no current row.
    int currentId() const;
    // Whether a query task runs.
    virtual bool updating() const = 0;

signals:
    void scrollbarShowEvent(int width);

protected:
    explicit CMonitorPanelBase(QWidget* parent);

    struct HeaderCell {
        int column;
        bool gridded;  // a right line in the header's grid colour
    };
    // The table over `model`, sorted descending by `sortRole`; `fixed` columns after the
    // first keep `fixedWidth` each (the last `lastWidth` when not 0).
    void setupTable(CMonitorAppTraffTableView* table, QAbstractItemModel* model, int sortRole,
                    std::initializer_list<HeaderCell> header, int minimumSection, int fixed, int lastWidth,
                    int extraMinimum);
    void adjustColumns();
    // Selects the summary row when nothing is selected.
    void selectSummaryRow();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    CMonitorAppTraffTableView* table_ = nullptr;
    // Bumped on each change of store: a task's rows of another store are dropped.
    std::uint64_t generation_ = 0;

private:
    std::unique_ptr<QSortFilterProxyModel> sort_;
    int fixed_ = 2;
};
