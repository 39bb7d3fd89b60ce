/*
 * Plays the engine for a single handler under test, with no storage or thread behind it. Raised
 * alerts are kept as bytes and read back through `payloads`, while caches are kept by handler id
 * and given to the next handler that loads its data. The methods lock, so a handler may call them
 * from its own thread.
 */
#pragma once
// The engine as one handler sees it, recording: every raised alert with its payload
// bytes, and the handler's stored cache, which a second handler on the same core loads
// at its start as after a restart.
#include <main_mng/alerts_mng/handlers/base_core.h>

#include <google/protobuf/message_lite.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::testing {

class recording_core_t : public handlers::base_core_t {
public:
    struct alert_t {
        int hid = 0;
        std::uint32_t importance = 0;
        std::uint32_t flags = 0;
        std::string data;
    };

    bool raise_alert(int hid, std::uint32_t importance, std::uint32_t flags,
                     const handlers::payload_ptr_t& payload) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Serialises at once, so later changes to the payload don't alter the record; a null
        // payload becomes an empty string.
        alerts.push_back({hid, importance, flags, payload ? payload->SerializeAsString() : std::string()});
        return true;
    }
    bool store_cache(int hid, std::vector<std::uint8_t>& cache) override
    {
        std::lock_guard<std::mutex> g(lock);
        caches[hid] = cache;
        ++cache_stores;
        return true;
    }
    bool load_handler_data(int hid, int& state, int& tray_state, std::vector<std::uint8_t>&,
                           std::vector<std::uint8_t>& cache) override
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = caches.find(hid);
        // False means nothing was stored for this id, as on a first start; the outputs are left
        // untouched.
        if (it == caches.end())
            return false;
        // Only the cache is remembered. Both states are always reported as 2, and the settings are
        // not filled.
        state = 2;
        tray_state = 2;
        cache = it->second;
        return true;
    }

    template <typename M>
    std::vector<M> payloads(int hid)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<M> out;
        for (const auto& a : alerts)
            if (a.hid == hid) {
                M m;
                m.ParseFromString(a.data);
                out.push_back(m);
            }
        return out;
    }
    void clear_alerts()
    {
        std::lock_guard<std::mutex> g(lock);
        alerts.clear();
    }

    std::mutex lock;
    std::vector<alert_t> alerts;
    std::map<int, std::vector<std::uint8_t>> caches;
    int cache_stores = 0;
};

}  // namespace zorvane::service::manager::alerts::testing
