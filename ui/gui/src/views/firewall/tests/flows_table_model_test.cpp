// The table-model adapter: rows that arrive, leave and change reach the view as
// row and change signals after a pull; an identical pull signals nothing; the
// pull runs off the GUI thread.
#include <firewall/flows_table_model.h>

#include <flows_data.h>
#include "../../../model/tests/wire.h"
#include <shell/testing/gui_test.h>

#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <future>
#include <mutex>
#include <string>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

// The key tells the model which row is which and in what order rows stand; operator== tells
// whether a row with the same key has changed. So 1a becoming 1A is a change of one row, not a
// removal and an insertion.
struct TestRow {
    int id;
    char value;
    int key() const { return id; }
    bool operator==(const TestRow& o) const { return id == o.id && value == o.value; }
};

// A store whose rows the test sets; the pull takes them under its lock.
struct TestStore {
    // The pull reads on another thread while the test replaces the rows, so set and get both take
    // the lock, and get returns a copy that stays valid after it is released.
    std::mutex lock;
    std::vector<TestRow> rows;
    void set(std::vector<TestRow> r)
    {
        std::lock_guard<std::mutex> lk(lock);
        rows = std::move(r);
    }
    std::vector<TestRow> get()
    {
        std::lock_guard<std::mutex> lk(lock);
        return rows;
    }
};

// The signals of one pull, as "i0-1" (rows 0 to 1 inserted), "r2-2", "c0-0".
struct Recorder {
    std::vector<std::string> seen;
    // The connections capture this and have no context object, so they last as long as the model
    // does. The recorder therefore must not go away while the model can still signal.
    explicit Recorder(QAbstractItemModel& m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            seen.push_back("i" + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            seen.push_back("r" + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            seen.push_back("c" + std::to_string(a.row()) + "-" + std::to_string(b.row()));
        });
    }
};

class TestModel : public CStoreTableModel<TestRow> {
public:
    explicit TestModel(Pull pull) : CStoreTableModel<TestRow>(std::move(pull), 2) {}
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid() || role != Qt::DisplayRole)
            return {};
        return i.column() == 0 ? QVariant(row(i.row()).id) : QVariant(QChar(row(i.row()).value));
    }
};

void pullAndWait(CPullTableModel& m)
{
    // The spy is connected before the refresh starts, so the signal cannot be missed, and wait
    // runs the event loop through which the result comes back.
    QSignalSpy done(&m, &CPullTableModel::refreshed);
    m.refresh();
    ASSERT_TRUE(done.wait(5000));
}

std::string shown(const CStoreTableModel<TestRow>& m)
{
    std::string s;
    for (int i = 0; i < m.rowCount(); ++i)
        s += std::to_string(m.row(i).id) + m.row(i).value + " ";
    return s;
}

struct DiffCase {
    const char* name;
    std::vector<TestRow> before;
    std::vector<TestRow> after;
    std::vector<std::string> emitted;
    std::string shown;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class StoreTableModelDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(StoreTableModelDiff, OnePullEmitsWhatDiffers)
{
    const DiffCase& c = GetParam();
    TestStore store;
    // The store is declared first so that it outlives the model, whose pull refers to it.
    TestModel model([&store] { return store.get(); });
    store.set(c.before);
    pullAndWait(model);
    // Connected after the first pull, so only the signals of the second are recorded.
    Recorder rec(model);
    store.set(c.after);
    pullAndWait(model);
    EXPECT_EQ(rec.seen, c.emitted);
    EXPECT_EQ(shown(model), c.shown);
}

// Row numbers are those at the moment of each signal. In the last case 1 3 5 6 becomes 0 1 3 5 6
// (i0-0), 1 changes in row 1, 2 goes in at row 2, 3 leaves row 3, 6 leaves row 4, and 7 and 8 go
// in as 4-5. The pulled rows may come in any order; the model sorts them by key.
const DiffCase diffCases[] = {
    {"FirstRowsArriveInKeyOrder", {}, {{3, 'c'}, {1, 'a'}, {2, 'b'}}, {"i0-2"}, "1a 2b 3c "},
    {"IdenticalPullSignalsNothing", {{1, 'a'}, {2, 'b'}}, {{2, 'b'}, {1, 'a'}}, {}, "1a 2b "},
    {"AllRowsLeave", {{1, 'a'}, {2, 'b'}}, {}, {"r0-1"}, ""},
    {"ChangedNeighboursInOneSignal",
     {{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}},
     {{1, 'a'}, {2, 'B'}, {3, 'C'}, {4, 'd'}},
     {"c1-2"},
     "1a 2B 3C 4d "},
    {"InsertRemoveAndChangeTogether",
     {{1, 'a'}, {3, 'c'}, {5, 'e'}, {6, 'f'}},
     {{0, 'z'}, {1, 'A'}, {2, 'b'}, {5, 'e'}, {7, 'g'}, {8, 'h'}},
     {"i0-0", "c1-1", "i2-2", "r3-3", "r4-4", "i4-5"},
     "0z 1A 2b 5e 7g 8h "},
};

INSTANTIATE_TEST_SUITE_P(Views, StoreTableModelDiff, ::testing::ValuesIn(diffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// While the store is slow to answer, the GUI thread runs its events, and a tick
// in between starts no second pull.
TEST(StoreTableModel, ThePullDoesNotBlockTheGuiThread)
{
    std::promise<void> release;
    // The pull waits on this until the test lets it go, which makes a slow store without a fixed
    // delay. The counter is atomic because it goes up off the GUI thread.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> pulls{0};
    TestModel model([&] {
        ++pulls;
        released.wait();
        return std::vector<TestRow>{{1, 'a'}};
    });
    QSignalSpy done(&model, &CPullTableModel::refreshed);
    model.refresh();
    EXPECT_TRUE(model.isPulling());

    QTimer tick;
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(0);
    // A timer firing while the pull hangs proves that the event loop is free.
    ASSERT_TRUE(ticked.wait(5000));
    // A refresh during a pull is dropped, not queued: at the end one pull has run and one
    // refreshed signal has come.
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);

    release.set_value();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(pulls.load(), 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(model.isPulling());
    EXPECT_EQ(model.rowCount(), 1);
}

pd::flow_info_t flow(std::uint64_t id, std::uint32_t app, const char* remote, std::uint64_t a, std::uint64_t b)
{
    pd::flow_info_t f;
    f.mutable_flow()->set_id(id);
    *f.mutable_flow()->mutable_remote()->mutable_host()->mutable_addr() = wire::v4(remote);
    f.set_app_id(app);
    f.set_bytes_a(a);
    f.set_bytes_b(b);
    return f;
}

// The flows store as the service fills it: a reply, then updates that add, change and close flows.
TEST(FlowsTableModel, FlowsFromTheStoreArriveChangeAndLeave)
{
    CFlowsData store;
    CFlowsTableModel model(&store);
    Recorder rec(model);
    pp::flow_list_reply_t reply;
    *reply.add_flows() = flow(30, 5, "10.0.0.3", 300, 30);
    *reply.add_flows() = flow(10, 5, "10.0.0.1", 100, 10);
    *reply.add_flows() = flow(20, 6, "10.0.0.2", 200, 20);
    // The reply holds ids 30, 10, 20; the model shows them as 10, 20, 30, so row 0 is flow 10 and
    // row 2 is flow 30.
    store.onReply(reply);
    pullAndWait(model);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"i0-2"}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, CFlowsTableModel::IdColumn)).toULongLong(), 10u);
    EXPECT_EQ(model.data(model.index(1, CFlowsTableModel::RemoteColumn)).toString(), "10.0.0.2");
    EXPECT_EQ(model.data(model.index(2, CFlowsTableModel::BytesAColumn)).toULongLong(), 300u);

    // Nothing new in the store: the pull ends with no signal but its own.
    rec.seen.clear();
    pullAndWait(model);
    EXPECT_TRUE(rec.seen.empty());

    pp::flow_list_update_t update;
    auto* changed = update.add_actions();
    changed->set_action(pd::flow_action_t::updated_k);
    *changed->mutable_info() = flow(20, 6, "10.0.0.2", 250, 25);
    auto* closed = update.add_actions();
    closed->set_action(pd::flow_action_t::closed_k);
    *closed->mutable_info() = flow(10, 5, "10.0.0.1", 100, 10);
    auto* added = update.add_actions();
    added->set_action(pd::flow_action_t::added_k);
    *added->mutable_info() = flow(40, 7, "10.0.0.4", 400, 40);
    store.onUpdate(update);
    pullAndWait(model);
    // Flow 10 leaves row 0, which moves 20 up to row 0, where its new byte counts are signalled;
    // 30 is unchanged in row 1 and 40 goes in at row 2.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"r0-0", "c0-0", "i2-2"}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, CFlowsTableModel::BytesAColumn)).toULongLong(), 250u);
    EXPECT_EQ(model.data(model.index(0, CFlowsTableModel::BytesBColumn)).toULongLong(), 25u);
    EXPECT_EQ(model.data(model.index(2, CFlowsTableModel::AppColumn)).toUInt(), 7u);

    // As a view shows it.
    QTableView view;
    view.setObjectName("flowsTable");
    // setModel does not take ownership; the view is declared after the model and so is destroyed
    // before it.
    view.setModel(&model);
    view.resize(520, 140);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage picture = view.grab().toImage();
    zvgui_test::savePicture(picture, "views_flows_table.png");
    EXPECT_EQ(view.model()->rowCount(), 3);
}

}  // namespace
