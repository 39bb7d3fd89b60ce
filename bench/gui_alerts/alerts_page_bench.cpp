// The alerts page's refresh on the one-second tick with 10,000 alerts in the store: with
// nothing new, and with one alert arriving per tick; each run repaints the visible rows
// as the tick's event pass would. All of it is GUI-thread time.
#include <alerts/alerts_page.h>
#include <alerts_data.h>
#include <data_proxy.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;

namespace {

constexpr int kAlerts = 10'000;

// The record depends on id alone, so runs are repeatable. For id 8, 8 % 7 = 1 picks type 5, 8 % 3
// = 2 gives flags 6, and no payload is set, since only types 1 and 13 get one.
pd::alert_data_t record(std::uint32_t id)
{
    pd::alert_data_t a;
    a.set_id(id);
    // Each id is 37 seconds later than the one before, so an alert added during a run is newer
    // than the whole initial fill.
    a.set_timestamp(1'800'000'000u + id * 37u);
    const int kinds[] = {1, 5, 9, 10, 11, 13, 15};
    const int type = kinds[id % 7];
    a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
    a.mutable_flags()->set_value(id % 3 ? 6u : 4u);
    if (type == 1) {
        pa::network_access_mntr_t p;
        p.mutable_app()->set_id(id % 50);
        p.mutable_hostname()->set_name("host.example");
        a.set_data(p.SerializeAsString());
    } else if (type == 13) {
        pa::suspicious_hosts_mntr_t p;
        p.set_app_id(id % 50);
        p.add_hosts("bad.example");
        a.set_data(p.SerializeAsString());
    }
    return a;
}

struct Page {
    // Declared before page so that it is destroyed after it: the page is given a raw pointer to
    // this proxy.
    std::unique_ptr<CDataProxy> proxy = std::make_unique<CDataProxy>();
    std::unique_ptr<CAlertsPage> page = std::make_unique<CAlertsPage>();
    QTableView* view = nullptr;
    std::uint32_t next = 1;

    Page()
    {
        for (; next <= kAlerts; ++next)
            proxy->alerts()->addAlertData(record(next));
        page->resize(900, 700);
        page->setDataProxy(proxy.get());
        page->show();
        page->refresh();
        page->refresh();
        // findChild returns null if no table has this object name, and tick() dereferences the
        // result, so the name must match the page's.
        view = page->findChild<QTableView*>("alertsView");
        QCoreApplication::processEvents();
    }
    void tick()
    {
        page->refresh();
        // repaint() paints before it returns; update() would only queue the work, and the timed
        // loop runs no event loop to deliver it.
        view->viewport()->repaint();
    }
};

void BM_TickNothingNew(benchmark::State& state)
{
    Page p;
    for (auto _ : state)
        p.tick();
    state.counters["rows"] = p.page->listModel()->rowCount();
}
BENCHMARK(BM_TickNothingNew)->Unit(benchmark::kMillisecond);

void BM_TickOneNewAlert(benchmark::State& state)
{
    Page p;
    for (auto _ : state) {
        // Building and storing the alert stays outside the measured time. The first one added has
        // id 10001, where the constructor's fill left next.
        state.PauseTiming();
        p.proxy->alerts()->addAlertData(record(p.next++));
        state.ResumeTiming();
        p.tick();
    }
    state.counters["rows"] = p.page->listModel()->rowCount();
}
BENCHMARK(BM_TickOneNewAlert)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // No display needed: the offscreen platform paints into memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the benchmarks run, as each builds widgets, and after the platform
    // variable is set, as it is read here.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
