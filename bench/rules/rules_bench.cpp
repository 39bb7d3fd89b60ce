// What a change of the rules costs on the nftables backend, through the rules manager
// as the service drives it (its stores kept in memory): one request that blocks a
// thousand programs; a start with a thousand stored rules until the manager is ready;
// one block beside none and beside a thousand rules (a change costs what it changes);
// and the bad requests (ten thousand changes, one program blocked and unblocked a
// thousand times, a program whose file does not exist). Each row with its goal and
// whether it was met. Runs in a network namespace of its own; needs root.
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/filter_mng/tests/memory_stores.h>

#include <libcore/text.h>
#include <libplatform/firewall/linux/linux_firewall.h>
#include <libplatform/firewall/linux/nft_session.h>

#include <benchmark/benchmark.h>
#include <support/bench_main.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager;
namespace fw = zorvane::libplatform::firewall;
namespace data = zorvane::libpkt::data;
using clock_type = std::chrono::steady_clock;

std::string utf16le(const std::string& s)
{
    return zorvane::libcore::wstr_to_le_bytes(zorvane::libcore::str_to_wstr(s));
}

data::application_info_t program(std::uint32_t id)
{
    data::application_info_t a;
    a.mutable_app()->set_id(id);
    // Real files, so every rule is resolved and decided in the kernel as a program's.
    a.mutable_app()->set_path(utf16le(id % 2 ? "/usr/bin/true" : "/opt/zv-bench/app" + std::to_string(id)));
    a.set_nt_path_hash(1000 + id);
    return a;
}

data::filter_rule_action_t rule_action(data::filter_rule_action_t_action_e what, std::uint32_t app,
                                       std::uint32_t rule_id = 0)
{
    data::filter_rule_action_t a;
    a.set_action(what);
    a.mutable_rule()->set_type(data::filter_rule_t::app_k);
    a.mutable_rule()->mutable_app_rule()->set_app_id(app);
    if (rule_id)
        a.mutable_rule()->set_id(rule_id);
    return a;
}

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

long peak_rss_kb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The manager on the nftables backend in click to block, with `apps` known programs
// (ids 1..apps) of which the first `blocked` have stored rules.
struct rig_t {
    std::shared_ptr<testing::memory_stores_t> stores = std::make_shared<testing::memory_stores_t>();
    std::shared_ptr<fw::lnx::linux_firewall_t> firewall;
    std::unique_ptr<filter_mng_t> mng;
    double start_s = 0;
    bool ok = false;

    rig_t(int apps, int blocked)
    {
        for (int i = 1; i <= apps; ++i)
            stores->apps.push_back(program(static_cast<std::uint32_t>(i)));
        for (int i = 1; i <= blocked; ++i) {
            data::filter_rule_t r;
            r.set_type(data::filter_rule_t::app_k);
            r.mutable_app_rule()->set_app_id(static_cast<std::uint32_t>(i));
            stores->insert_rule(r);
        }
        data::filter_info_t s;
        s.set_mode(data::filter_info_t::mode_click_to_block_k);
        stores->settings = s;
        firewall = std::make_shared<fw::lnx::linux_firewall_t>();
        mng = std::make_unique<filter_mng_t>(firewall, stores, "/usr/sbin/ZvWarden");
        const auto t0 = clock_type::now();
        if (!mng->startup(std::make_shared<filter_mng_t::complete_handlers_t>()) || !mng->on_worker_started())
            return;
        mng->process();
        start_s = seconds_since(t0);
        ok = mng->load_state() == 7;
    }
    ~rig_t()
    {
        if (mng)
            mng->cleanup();
    }

    // One request; its time to the answer, and how many actions were applied.
    double request(std::vector<data::filter_rule_action_t> actions, std::size_t& applied_out,
                   std::vector<data::filter_rule_action_t>* applied_copy = nullptr)
    {
        bool answered = false;
        const auto t0 = clock_type::now();
        mng->post_rules_update_request(1, std::move(actions), [&](std::uint32_t, auto& applied, auto&) {
            answered = true;
            applied_out = applied.size();
            if (applied_copy)
                *applied_copy = applied;
        });
        mng->process();
        const double s = seconds_since(t0);
        return answered ? s : -1;
    }
};

struct row_t {
    std::string name;
    double value = 0;
    std::string unit;
    std::string goal;
    bool met = false;
    std::string note;
};
std::vector<row_t> rows;

void add_row(const std::string& name, double value, const char* unit, const std::string& goal, bool met,
             std::string note = {})
{
    rows.push_back({name, value, unit, goal, met, std::move(note)});
}

void thousand_blocks(benchmark::State& state)
{
    for (auto _ : state) {
        rig_t rig(1000, 0);
        if (!rig.ok) {
            state.SkipWithError("the manager did not start");
            return;
        }
        std::vector<data::filter_rule_action_t> actions;
        for (std::uint32_t i = 1; i <= 1000; ++i)
            actions.push_back(rule_action(data::filter_rule_action_t::add_k, i));
        std::size_t applied = 0;
        const std::uint64_t commits = rig.firewall->commits();
        const double s = rig.request(std::move(actions), applied);
        state.counters["seconds"] = s;
        state.counters["commits"] = static_cast<double>(rig.firewall->commits() - commits);
        add_row("1,000 blocks in one request, to the answer", s, "s", "<= 1 s (anchor: ~240 s one by one)",
                s >= 0 && s <= 1.0 && applied == 1000,
                std::to_string(applied) + " applied, " + std::to_string(rig.firewall->commits() - commits) +
                    " kernel commit(s)");
    }
}

void start_with_thousand(benchmark::State& state)
{
    for (auto _ : state) {
        rig_t rig(1000, 1000);
        if (!rig.ok) {
            state.SkipWithError("the manager did not start");
            return;
        }
        std::vector<fw::stored_rule_t> rules;
        rig.firewall->enum_rules(rules);
        state.counters["seconds"] = rig.start_s;
        add_row("start with 1,000 stored rules, to ready", rig.start_s, "s", "<= 3 s (anchor: 79-118 s)",
                rig.start_s <= 3.0 && rules.size() >= 2000,
                std::to_string(rules.size()) + " firewall rules, " + std::to_string(rig.firewall->commits()) +
                    " kernel commit(s)");
    }
}

// One block beside none and beside a thousand: the change's cost, not the rules'.
void one_block(benchmark::State& state)
{
    std::map<int, double> per, per_own;
    for (auto _ : state) {
        for (int stored : {0, 1000}) {
            rig_t rig(1002, stored);
            if (!rig.ok) {
                state.SkipWithError("the manager did not start");
                return;
            }
            std::vector<double> times;
            for (int k = 0; k < 9; ++k) {
                std::size_t applied = 0;
                std::vector<data::filter_rule_action_t> got;
                // A program no rule names, beside none as beside a thousand.
                times.push_back(rig.request({rule_action(data::filter_rule_action_t::add_k, 1002)}, applied, &got));
                if (applied == 1 && !got.empty())
                    rig.request({rule_action(data::filter_rule_action_t::remove_k, 1002, got[0].rule().id())}, applied);
            }
            std::sort(times.begin(), times.end());
            per[stored] = times[times.size() / 2];
            // The firewall's own part: a block pair committed and taken away again, without
            // the manager and its walk of the machine's sockets.
            std::vector<double> own;
            for (int k = 0; k < 9; ++k) {
                fw::rule_t r;
                r.name = u"@{Zorvane.application_direct}";
                r.application_name = u"/opt/zv-bench/direct";
                r.grouping = r.description = u"Zorvane";
                r.action = fw::action_e::block;
                r.enabled = true;
                const auto t0 = clock_type::now();
                rig.firewall->begin_batch();
                for (auto dir : {fw::direction_e::in, fw::direction_e::out}) {
                    r.direction = dir;
                    rig.firewall->add_rule(r);
                }
                const bool applied = rig.firewall->end_batch() >= 0;
                own.push_back(applied ? seconds_since(t0) : -1);
                std::vector<fw::stored_rule_t> named;
                rig.firewall->find_by_name(r.name, named);
                rig.firewall->begin_batch();
                for (const auto& n : named)
                    rig.firewall->remove_rule(n.id);
                rig.firewall->end_batch();
            }
            std::sort(own.begin(), own.end());
            per_own[stored] = own[own.size() / 2];
        }
    }
    // About what it costs beside none: within a quarter, or a millisecond on a
    // change that costs a few.
    const double ratio = per[0] > 0 ? per[1000] / per[0] : 0;
    add_row("one block beside 1,000 rules (median of 9)", per[1000] * 1e3, "ms",
            "about beside none (" + std::to_string(per[0] * 1e3).substr(0, 5) + " ms): ratio <= 1.25 or +1 ms",
            per[0] > 0 && (ratio <= 1.25 || per[1000] - per[0] <= 1e-3),
            "ratio to beside none " + std::to_string(ratio).substr(0, 5));
    const double own_ratio = per_own[0] > 0 ? per_own[1000] / per_own[0] : 0;
    add_row("the firewall's commit of it (median of 9)", per_own[1000] * 1e3, "ms",
            "about beside none (" + std::to_string(per_own[0] * 1e3).substr(0, 5) + " ms): ratio <= 1.25 or +0.1 ms",
            per_own[0] > 0 && per_own[1000] >= 0 && (own_ratio <= 1.25 || per_own[1000] - per_own[0] <= 1e-4),
            "ratio to beside none " + std::to_string(own_ratio).substr(0, 5));
}

void bad_requests(benchmark::State& state)
{
    for (auto _ : state) {
        rig_t rig(1000, 0);
        if (!rig.ok) {
            state.SkipWithError("the manager did not start");
            return;
        }
        // Ten thousand changes: every known program blocked, then unblocked, ten times over.
        std::vector<data::filter_rule_action_t> many;
        for (int round = 0; round < 5; ++round)
            for (std::uint32_t i = 1; i <= 1000; ++i) {
                many.push_back(rule_action(data::filter_rule_action_t::add_k, i));
                many.push_back(rule_action(data::filter_rule_action_t::remove_k, i));
            }
        std::size_t applied = 0;
        const long rss0 = peak_rss_kb();
        double s = rig.request(std::move(many), applied);
        add_row("10,000 changes in one request", s, "s", "bounded: <= 2 s, next request answered", s >= 0 && s <= 2.0,
                std::to_string(applied) + " applied, peak RSS +" + std::to_string((peak_rss_kb() - rss0) / 1024) +
                    " MB");
        std::vector<data::filter_rule_action_t> same;
        for (int k = 0; k < 1000; ++k) {
            same.push_back(rule_action(data::filter_rule_action_t::add_k, 7));
            same.push_back(rule_action(data::filter_rule_action_t::remove_k, 7));
        }
        s = rig.request(std::move(same), applied);
        std::vector<fw::stored_rule_t> left;
        rig.firewall->enum_rules(left);
        add_row("one program blocked and unblocked 1,000 times", s, "s", "bounded: <= 1 s, ends allowed",
                s >= 0 && s <= 1.0 && rig.stores->stored_rules.empty(),
                std::to_string(rig.stores->stored_rules.size()) + " stored rules after");
        // A program whose file does not exist (even ids here): blocked by its path.
        s = rig.request({rule_action(data::filter_rule_action_t::add_k, 8)}, applied);
        add_row("a block for a path that does not exist", s * 1e3, "ms", "answered, applied", s >= 0 && applied == 1);
        const double next = rig.request({rule_action(data::filter_rule_action_t::add_k, 9)}, applied);
        add_row("the next request after them", next * 1e3, "ms", "answered", next >= 0 && applied == 1);
    }
}

}  // namespace

BENCHMARK(thousand_blocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(start_with_thousand)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(one_block)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bad_requests)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: a network namespace and nftables tables\n");
        return 1;
    }
    // A namespace of this process's own: it goes when the process ends.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare");
        return 1;
    }
    zorvane::libplatform::firewall::lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});
    return zorvane::bench::run_then(argc, argv, [] {
        std::printf("\nrule changes on the nftables backend:\n");
        for (const auto& r : rows)
            std::printf("  %-48s %9.3f %-3s goal %-40s %s%s%s\n", r.name.c_str(), r.value, r.unit.c_str(),
                        r.goal.c_str(), r.met ? "met" : "not met", r.note.empty() ? "" : " | ", r.note.c_str());
    });
}
