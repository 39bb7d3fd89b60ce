#pragma once
// Adds one packed container to another of the same counter width, for rows
// that are written as the sum of what is stored and what is new.
#include <libtools/packer/packer.h>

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
