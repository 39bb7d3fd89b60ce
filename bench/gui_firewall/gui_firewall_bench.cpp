// The firewall page's work on each tick of the main window with 500 programs in its table:
// the page's state, its blocked applications and its menu icons (the calls the tick makes),
// and then the repaint of the table they cause. The model reads the store in a task; what
// stays on the GUI thread is the tick's calls and, when the read is back, applying it (the
// rows' changes and the one sort): each is a stall of the GUI thread; goal 10 ms each.
// The store holds what a busy service sends: 500 applications, a rule for every tenth, two
// current flows for every other one (named hosts among them) and the last ten seconds of
// traffic of all of them.
#include "wire.h"

#include <views/firewall/firewall_page.h>

#include <libcore/time/clock.h>

#include <benchmark/benchmark.h>

#include <views/firewall/firewall_model.h>

#include <QApplication>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

// ZV_BENCH_PROGRAMS sets another count (the same fixture, scaled).
const int programs =
    qEnvironmentVariableIsSet("ZV_BENCH_PROGRAMS") ? qEnvironmentVariableIntValue("ZV_BENCH_PROGRAMS") : 500;
constexpr double goalMs = 10;

std::map<std::string, double>& results()
{
    static std::map<std::string, double> r;
    return r;
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string v4(int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; }

wire::Signed& service()
{
    static wire::Signed s = [] {
        wire::Signed w;
        pp::filter_info_reply_t fi;
        fi.mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
        fi.mutable_info()->set_mode(pd::filter_info_t::mode_click_to_block_k);
        w.feed(191, fi);
        const std::int64_t now = zorvane::libcore::clock::wall_seconds();
        pp::app_list_reply_t apps;
        pp::filter_rules_list_reply_t rules;
        pp::flow_list_reply_t flows;
        pp::hostname_data_reply_t names;
        std::vector<wire::App> traffic;
        for (int i = 0; i < programs; ++i) {
            const std::uint32_t id = std::uint32_t(i + 2);
            auto* a = apps.add_apps();
            a->set_id(id);
            const std::u16string name =
                u"program " + std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(u'0' + i % 10);
            a->set_description(wire::utf16(name));
            a->set_path(wire::utf16(u"/usr/bin/p" + std::u16string(1, char16_t(u'a' + i % 26))));
            a->set_last_seen_timestamp(now - 60);
            if (i % 10 == 0) {
                auto* r = rules.add_rules();
                r->set_id(std::uint64_t(id));
                r->set_type(pd::filter_rule_t::app_k);
                r->mutable_app_rule()->set_app_id(id);
            }
            if (i % 2 == 0)
                for (int k = 0; k < 2; ++k) {
                    auto* f = flows.add_flows();
                    f->mutable_flow()->set_id(std::uint64_t(2 * i + k + 1));
                    const std::string host = v4(i + k * programs);
                    *f->mutable_flow()->mutable_remote()->mutable_host()->mutable_addr() = wire::v4(host.c_str());
                    f->set_app_id(id);
                    f->set_bytes_a(1000 + std::uint64_t(i));
                    f->set_bytes_b(100);
                    if (k == 0) {
                        auto* n = names.add_data()->add_names();
                        n->mutable_hostname()->set_name("host" + std::to_string(i) + ".example");
                        *n->add_hosts()->mutable_host()->mutable_addr() = wire::v4(host.c_str());
                    }
                }
            traffic.push_back({id, {{v4(i), 3, 4000, 400}}});
        }
        w.feed(101, apps);
        w.feed(201, rules);
        w.feed(121, names);
        w.feed(131, flows);
        pp::traffic_data_reply_t r1;
        r1.set_type(1);
        const std::string block = wire::block32(traffic);
        for (std::int64_t t = now - 10; t <= now + 600; ++t) {
            auto* d = r1.add_data();
            d->set_timestamp(std::uint32_t(t));
            d->set_block(block);
        }
        w.feed(111, r1);
        w.sent();
        return w;
    }();
    return s;
}

void report(benchmark::State& state, const std::string& name, const std::string& counter, double totalMs)
{
    const double mean = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["goal_ms"] = goalMs;
    state.counters[counter + "_mean_ms"] = mean;
    state.counters[counter + "_met"] = mean <= goalMs ? 1 : 0;
    results()[name] = mean;
}

void BM_firewall_page_tick(benchmark::State& state)
{
    const bool repaint = state.range(0) != 0;
    CFirewallPage page;
    page.resize(730, 600);
    page.setDataProxy(service().proxy.get());
    page.show();
    QCoreApplication::processEvents();
    auto* table = page.findChild<QTableView*>(QStringLiteral("tableView"));
    CFirewallModel* model = page.model();
    // The read's arrival: from the first change it brings to the end of the page's sort
    // (connected after the page's own slot).
    std::chrono::steady_clock::time_point arrived;
    double applyTotal = 0, applyMax = 0;
    QEventLoop loop;
    QObject::connect(model, &CFirewallModel::pullArrived, [&] { arrived = std::chrono::steady_clock::now(); });
    QObject::connect(model, &CFirewallModel::refreshed, [&] {
        const double ms = msSince(arrived);
        applyTotal += ms;
        applyMax = std::max(applyMax, ms);
        loop.quit();
    });
    if (model->isPulling())
        loop.exec();
    applyTotal = applyMax = 0;
    double total = 0, tickMax = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        page.updateFirewallState();
        page.updateBlockedApps();
        page.updateMenuIcons();
        const double tick = msSince(t0);
        total += tick;
        tickMax = std::max(tickMax, tick);
        if (model->isPulling())
            loop.exec();
        if (repaint) {
            const auto r0 = std::chrono::steady_clock::now();
            table->viewport()->repaint();
            applyTotal += msSince(r0);
        }
        service().proxy->commitChanges();
        service().sent();
        benchmark::DoNotOptimize(model->rowCount());
    }
    state.counters["rows"] = double(model->rowCount());
    state.counters["tick_max_ms"] = tickMax;
    state.counters["apply_max_ms"] = applyMax;
    report(state, repaint ? "tick (repaint run)" : "tick", "tick", total);
    report(state, repaint ? "read applied and repaint" : "read applied", "applied", applyTotal);
}

// The GUI thread as the user meets it: the tick comes from a timer, as the main window's
// does, and an idle-time probe notes each gap in the event loop's service; the longest gap
// of a tick is the stall a click or a repaint would wait for.
void BM_firewall_page_stall(benchmark::State& state)
{
    CFirewallPage page;
    page.resize(730, 600);
    page.setDataProxy(service().proxy.get());
    page.show();
    auto settleFor = [](int ms) {
        QEventLoop idle;
        QTimer::singleShot(ms, &idle, &QEventLoop::quit);
        idle.exec();
    };
    settleFor(200);
    double longest = 0, sumLongest = 0, busy = 0;
    int ticks = 0;
    auto last = std::chrono::steady_clock::now();
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = msSince(last);
        if (gap > 0.2)
            busy += gap;
        longest = std::max(longest, gap);
        last = std::chrono::steady_clock::now();
    });
    const auto tick = [&] {
        page.updateFirewallState();
        page.updateBlockedApps();
        page.updateMenuIcons();
        service().proxy->commitChanges();
        service().sent();
    };
    // One tick in each 60 ms, time enough for a read to come back.
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(5, &page, tick);
        QTimer::singleShot(60, &loop, &QEventLoop::quit);
        longest = 0;
        last = std::chrono::steady_clock::now();
        probe.start();
        loop.exec();
        probe.stop();
        sumLongest += longest;
        ++ticks;
    }
    state.counters["rows"] = double(page.model()->rowCount());
    report(state, "longest stall a tick", "stall", sumLongest);
    report(state, "GUI thread busy a tick", "busy", busy);
}

}  // namespace

BENCHMARK(BM_firewall_page_tick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_firewall_page_stall)->Iterations(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    service();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d programs, GUI thread per tick  %10s %10s\n", programs, "goal ms", "mean ms");
    for (const auto& [name, mean] : results())
        std::printf("%-34s %10.2f %10.3f  %s\n", name.c_str(), goalMs, mean, mean <= goalMs ? "met" : "not met");
    return 0;
}
