#pragma once
// The ini-file storage: keys "name" at the top of the file, "section.name" in a section.
#include <libcore/settings/storage.h>

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace zorvane::libcore::settings::storages {

class file_storage_t : public storage_t {
public:
    // Reads and parses the file; on any failure returns false and keeps the tree.
    bool load(const std::string& file_path);
    // Remembers `file_path` and writes the tree there.
    bool save(const std::string& file_path);
    // Writes to the path last given to save; false when there is none.
    bool save();

    void put_string(const std::string& key, const std::string& value) override;
    void put_uint64(const std::string& key, std::uint64_t value) override;
    void put_uint(const std::string& key, std::uint32_t value) override;
    void put_ushort(const std::string& key, std::uint16_t value) override;
    void put_bool(const std::string& key, bool value) override;

    std::string get_string(const std::string& key, const std::string& def) override;
    std::uint64_t get_uint64(const std::string& key, std::uint64_t def) override;
    std::uint32_t get_uint(const std::string& key, std::uint32_t def) override;
    std::uint16_t get_ushort(const std::string& key, std::uint16_t def) override;
    bool get_bool(const std::string& key, bool def) override;

private:
    boost::property_tree::ptree tree;
    std::string path;
};

}  // namespace zorvane::libcore::settings::storages
