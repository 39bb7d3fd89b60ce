#pragma once
// Adds one packed container to another of the same counter width, for rows
// that are written as the sum of what is stored and what is new.
#include <libtools/packer/packer.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorvane::service::manager::db {

template <libtools::packer::counter_c T>
void add_counts(libtools::packer::pack_cont_t<T>& target, const libtools::packer::pack_cont_t<T>& source)
{
    for (const auto& [id, app] : source._apps) {
        auto& target_app = target._apps.try_emplace(id, id).first->second;
        for (const auto& [addr, host] : app._hosts) {
            auto& target_host = target_app._hosts.try_emplace(addr, addr).first->second;
            for (const auto& [port, entry] : host._ports) {
                auto [it, inserted] = target_host._ports.try_emplace(port, entry);
                if (!inserted) {
                    it->second._bytes_a += entry._bytes_a;
                    it->second._bytes_b += entry._bytes_b;
                }
            }
        }
    }
}

// Takes counts out again (never below zero); entries left with nothing go.
template <libtools::packer::counter_c T, libtools::packer::counter_c U>
void subtract_counts(libtools::packer::pack_cont_t<T>& target, const libtools::packer::pack_cont_t<U>& source)
{
    for (const auto& [id, app] : source._apps) {
        auto target_app = target._apps.find(id);
        if (target_app == target._apps.end()) {
            continue;
        }
        auto& hosts = target_app->second._hosts;
        for (const auto& [addr, host] : app._hosts) {
            auto target_host = hosts.find(addr);
            if (target_host == hosts.end()) {
                continue;
            }
            auto& ports = target_host->second._ports;
            for (const auto& [port, entry] : host._ports) {
                auto it = ports.find(port);
                if (it == ports.end()) {
                    continue;
                }
                auto& e = it->second;
                e._bytes_a -= std::min<T>(e._bytes_a, static_cast<T>(entry._bytes_a));
                e._bytes_b -= std::min<T>(e._bytes_b, static_cast<T>(entry._bytes_b));
                if (e._bytes_a == 0 && e._bytes_b == 0) {
                    ports.erase(it);
                }
            }
            if (ports.empty()) {
                hosts.erase(target_host);
            }
        }
        if (hosts.empty()) {
            target._apps.erase(target_app);
        }
    }
}

// The packed sum of two packed containers; a part that does not read is left
// out (false), so a damaged stored row does not hide the new counts.
template <libtools::packer::counter_c T>
bool merge_packed(const std::vector<std::uint8_t>& stored, const std::vector<std::uint8_t>& fresh,
                  std::vector<std::uint8_t>& out)
{
    libtools::packer::pack_cont_t<T> sum;
    libtools::packer::pack_cont_t<T> add;
    bool ok = true;
    if (!stored.empty() && !sum.unpack(stored)) {
        sum.clear();
        ok = false;
    }
    if (!add.unpack(fresh)) {
        add.clear();
        ok = false;
    }
    add_counts(sum, add);
    sum.pack(out);
    return ok;
}

}  // namespace zorvane::service::manager::db
