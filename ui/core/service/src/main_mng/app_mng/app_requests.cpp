// Client requests: the flow list, answered on the helper thread, and the check of
// applications, answered on the check worker.
#include <main_mng/app_mng/app_mng.h>

#include <libcore/log/log_mng.h>

#include <algorithm>

namespace zorvane::service::manager {

constexpr const char* post_modify_request_fn = "zorvane::service::manager::app_mng_t::post_modify_request";

namespace pkt = libpkt::data;

// The request only goes onto request_queue here; its completion runs later, on whichever thread
// calls process_requests.
void app_mng_t::post_flows_info_request(std::uint32_t request_value, flows_completion_t completion)
{
    auto request = std::make_shared<flows_info_request_t>();
    request->request_value = request_value;
    request->completion = std::move(completion);
    post_to(request_queue, std::move(request));
}

void app_mng_t::post_modify_request(std::uint32_t request_value, std::vector<pkt::application_action_t>& actions,
                                    modify_completion_t completion)
{
    auto request = std::make_shared<modify_request_t>();
    request->request_value = request_value;
    // The swap takes the caller's actions without copying them, so the caller must not count on
    // finding them afterwards.
    request->actions.swap(actions);
    request->completion = std::move(completion);
    // The resolver of the time of the request: a restart may replace the member.
    if (!checks.post([this, request, checker = resolver] { handle_modify_request(*request, checker); }))
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the service stops; a check request is dropped",
                                     post_modify_request_fn);
}

std::size_t app_mng_t::pending_checks() const { return checks.pending(); }

void app_mng_t::stop_checks() { checks.stop(); }

void app_mng_t::process_requests()
{
    std::vector<std::shared_ptr<data_request_t>> taken;
    {
        // The queue is its own mutex. Taking the whole batch by swap frees it at once, so new
        // requests can be posted while the handlers run.
        std::unique_lock<std::mutex> lk(request_queue);
        taken.swap(request_queue);
    }
    for (auto& request : taken) {
        // The kind decides the cast, so a request of kind 1 must really be a flows_info_request_t;
        // another kind is passed over.
        if (request->kind == 1)
            handle_flows_info_request(static_cast<flows_info_request_t&>(*request));
    }
}

void app_mng_t::handle_flows_info_request(flows_info_request_t& request)
{
    std::vector<pkt::flow_info_t> out;
    {
        // Flows are copied out under the lock and the completion runs after its release, so a slow
        // receiver does not hold up the manager.
        std::unique_lock<std::mutex> lk(lock);
        for (const auto& [key, process] : processes) {
            // Sorting starts at this process's first flow: after 3 flows from earlier processes it
            // covers index 3 onwards, which keeps flows grouped by process and ordered by id
            // within each.
            const std::size_t first = out.size();
            for (const auto& [id, flow] : process->flows)
                flow.fill(out.emplace_back());
            std::sort(
                out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                [](const pkt::flow_info_t& a, const pkt::flow_info_t& b) { return a.flow().id() < b.flow().id(); });
        }
    }
    if (request.completion)
        request.completion(request.request_value, out);
}

void app_mng_t::handle_modify_request(modify_request_t& request, const std::shared_ptr<app_resolver_t>& checker)
{
    if (request.actions.empty())
        return;
    std::vector<pkt::application_action_t> applied;
    std::vector<pkt::application_action_t> failed;
    for (auto& action : request.actions) {
        // Actions of another kind end up in neither list.
        if (action.action() != pkt::application_action_t::verify_k)
            continue;
        if (apply_app_check(action, checker.get()))
            applied.push_back(std::move(action));
        else
            failed.push_back(std::move(action));
    }
    if (request.completion)
        request.completion(request.request_value, applied, failed);
}

bool app_mng_t::apply_app_check(pkt::application_action_t& action, app_resolver_t* checker)
{
    auto* info = action.mutable_info();
    if (!stores->find_app(*info))
        return false;
    // The scan may take minutes, so it runs before the lock is taken.
    if (!checker || !checker->check_with_attachment_services(*info))
        return false;
    std::unique_lock<std::mutex> lk(lock);
    // The entry may have gone, or belong to another path with the same hash, by the time the scan
    // ends. The store is updated in either case.
    auto found = apps.find(info->nt_path_hash());
    if (found != apps.end() && same_application(found->second->info, *info))
        found->second->info = *info;
    stores->update_app(*info);
    return true;
}

}  // namespace zorvane::service::manager
