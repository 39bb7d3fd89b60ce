#pragma once
// What the graph page's two side panels share: the table behind a sort proxy, its header
// and delegates, the column fitting, the scroll bar's width, the summary row selected on
// first show, and one query task at a time off the GUI thread (a request made while it
// runs is dropped; the window's next tick repeats it).
#include <QFutureWatcher>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class CDataProxy;
class CMonitorAppTraffTableView;
class QAbstractItemModel;

class CMonitorPanelBase : public QWidget {
    Q_OBJECT
public:
    QSortFilterProxyModel* sortModel() const { return sort_.get(); }
    // The selected row's key (role 257); -1 for the summary row or no current row.
    int currentId() const;
    // Whether a query task runs.
    bool updating() const { return !task_.isFinished(); }

signals:
    void scrollbarShowEvent(int width);

protected:
    explicit CMonitorPanelBase(QWidget* parent);
    ~CMonitorPanelBase() override;

    // A new store (or none) behind `model`. A running task reads the old store: it ends
    // before that store may go.
    template <class Model>
    void resetStore(Model& model, CDataProxy* proxy)
    {
        task_.waitForFinished();
        ++generation_;
        model.setDataProxy(proxy);
        selectSummaryRow();
    }
    // Rows of [from, to] for `model`: Model::query fills a Rows off the GUI thread, then
    // model.apply takes it here. Nothing without a store or while a task runs.
    template <class Rows, class Model>
    void startQuery(Model& model, std::int64_t from, std::int64_t to)
    {
        const CDataProxy* proxy = model.dataProxy();
        if (!proxy || updating())
            return;
        Model* target = &model;
        runTask([proxy, target, from, to]() -> Apply {
            auto rows = std::make_shared<Rows>();
            Model::query(*proxy, from, to, *rows);
            return [target, from, to, rows] { target->apply(from, to, *rows); };
        });
    }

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
    // The rows' highlight and alternate colours; disabled, the highlight stays green or
    // turns Qt's blue.
    static void setPanelPalette(QWidget* w, bool greenWhenDisabled);
    // Selects the summary row when nothing is selected.
    void selectSummaryRow();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    CMonitorAppTraffTableView* table_ = nullptr;

private:
    using Apply = std::function<void()>;
    void runTask(std::function<Apply()> query);
    void taskFinished();

    QFutureWatcher<Apply> task_;
    // Bumped on each change of store: a task's rows of another store are dropped.
    std::uint64_t generation_ = 0;
    std::uint64_t taskGeneration_ = 0;
    std::unique_ptr<QSortFilterProxyModel> sort_;
    int fixed_ = 2;
};
