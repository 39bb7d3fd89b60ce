/*
 * Keeps a queue of node stores and loads and turns it into database requests in the order they
 * were queued. Storing only queues, while loading queues and drains at once, so stores still
 * waiting are posted ahead of the select. The timer and the cleanup drain the same queue. Loaded
 * rows are parsed by a response object, which passes the finished vector to the callback that came
 * with the request.
 */
#include <main_mng/db_handlers/ipnet/db_ipnet.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/limits.h>

#include <libdb/params/db_blob.h>

#include <libcore/log/log_mng.h>

#include <memory>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;

constexpr const char* select_nodes_fn = "zorvane::service::manager::db::db_ipnet_t::select_nodes";
constexpr const char* store_node_fn = "zorvane::service::manager::db::db_ipnet_t::store_node";

}  // namespace

class db_ipnet_t::db_nodes_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_blob_t blob;
        blob.fetch(visitor);
        node_t node;
        if (!node.ParseFromArray(blob.value.data(), static_cast<int>(blob.value.size()))) {
            // The row's zero-based position is the nodes read plus the rows skipped so far: after
            // 3 good rows and 1 bad one, the next bad row is number 4.
            skipped.add(static_cast<long long>(nodes.size()) + static_cast<long long>(skipped.count));
            // One unreadable blob is left out and the load goes on with the next row.
            return;
        }
        nodes.push_back(std::move(node));
    }

    void on_end() override { skipped.log(select_nodes_fn, "stored nodes that do not read"); }

    void on_complete() override { complete(nodes); }

    skipped_rows_t skipped;
    std::vector<node_t> nodes;
    // Called without a check, so it must be set before the request is posted. It gets the vector
    // by reference and may move the nodes out.
    std::function<void(std::vector<node_t>&)> complete;
};

db_ipnet_t& db_ipnet_t::instance()
{
    static db_ipnet_t ipnet(db_storage_t::instance());
    return ipnet;
}

db_ipnet_t::db_ipnet_t(db_storage_t& storage_) : storage(storage_) {}

db_ipnet_t::~db_ipnet_t() = default;

void db_ipnet_t::store_node(const node_t& node)
{
    data_action_t action;
    action.kind = 1;
    action.node = node;
    queue_action(std::move(action));
}

void db_ipnet_t::select_nodes(std::uint32_t request_id, const nodes_callback_t& callback)
{
    data_action_t action;
    action.kind = 2;
    action.callback = callback;
    action.request_id = request_id;
    queue_action(std::move(action));
    process_actions();
}

void db_ipnet_t::queue_action(data_action_t action)
{
    std::unique_lock<std::mutex> lk(actions);
    // Only stores are held to the limit. A load is queued even when the queue is full, since its
    // caller is waiting for an answer.
    if (action.kind == 1 && actions.size() >= max_queued_actions) {
        // Logged when the queue fills, and with the count of drops when it takes more again.
        queue_full = true;
        full_log.seen("%s: queue full (%zu), nodes dropped", store_node_fn, actions.size());
        return;
    }
    queue_full = false;
    full_log.clear();
    actions.push_back(std::move(action));
}

void db_ipnet_t::process_actions()
{
    std::vector<data_action_t> taken;
    {
        // The lock is held just for the swap, so threads that queue nodes don't wait while
        // requests are built and posted.
        std::unique_lock<std::mutex> lk(actions);
        taken.swap(actions);
    }
    std::vector<std::shared_ptr<libdb::request_t>> batch;
    for (auto& action : taken) {
        if (action.kind == 1) {
            std::vector<std::uint8_t> bytes(action.node.ByteSizeLong());
            // A node with no fields set has size 0: there is nothing to serialize and it is
            // inserted as an empty blob. A node that fails to serialize is dropped without
            // stopping the rest.
            if (!bytes.empty() && !action.node.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
                continue;
            }
            auto request = std::make_shared<libdb::request_t>("INSERT INTO network_nodes ( node ) VALUES (?);");
            request->add_param(bytes);
            batch.push_back(std::move(request));
        } else if (action.kind == 2) {
            auto request = std::make_shared<libdb::request_t>("SELECT node FROM network_nodes;");
            request->is_query = true;
            auto response = std::make_shared<db_nodes_response_t>();
            // The action moves into the closure because the vector it sits in ends with this call,
            // while the callback and request id are needed when the rows arrive.
            response->complete = [load = std::move(action)](std::vector<node_t>& nodes) {
                load.callback(load.request_id, nodes);
            };
            request->response = std::move(response);
            batch.push_back(std::move(request));
        }
    }
    storage.post_requests(batch);
}

std::uint64_t db_ipnet_t::next_due_ms(std::uint64_t now) const { return flush_timer.wait_ms(now); }

void db_ipnet_t::on_timer()
{
    if (flush_timer.due()) {
        process_actions();
    }
}

// Posts what was queued since the last drain; without it those nodes would be lost at the end.
void db_ipnet_t::cleanup() { process_actions(); }

}  // namespace zorvane::service::manager::db
