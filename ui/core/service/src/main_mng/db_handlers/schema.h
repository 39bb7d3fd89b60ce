#pragma once
#include <vector>

namespace zorvane::service::manager::db {

// One table of the service database with the indexes created along with it.
struct schema_table_t {
    const char* name;
    const char* create;
    std::vector<const char*> indexes;
};

inline constexpr int schema_version = 4;

// The tables in creation order.
const std::vector<schema_table_t>& schema_tables();

}  // namespace zorvane::service::manager::db
