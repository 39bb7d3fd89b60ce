#pragma once
// The network-card vendors, kept compact: some 30,000 prefixes whose names (a third of
// them repeated) sit once each in one block of UTF-8 text (nearly all of it ASCII, half
// the size of UTF-16), instead of a string per prefix.
#include <tools/typer/vendor_mac_prefix.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::service::manager {

class vendor_table_t {
public:
    // Takes over `entries`, sorted by prefix (entries of one prefix in their order), and
    // leaves the vector empty.
    void assign(std::vector<tools::vendor_mac_prefix_t>& entries);
    // The entries as a list again, sorted by prefix.
    std::vector<tools::vendor_mac_prefix_t> list() const;
    // The name of the first entry of `prefix`; false when there is none.
    bool find(std::int32_t prefix, std::u16string& name) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct entry_t {
        std::int32_t prefix;
        std::uint32_t offset;  // of the name in names_, in bytes
        std::uint32_t length;  // in bytes
    };

    std::u16string name_of(const entry_t& e) const;

    std::vector<entry_t> entries_;
    std::string names_;
};

}  // namespace zorvane::service::manager
