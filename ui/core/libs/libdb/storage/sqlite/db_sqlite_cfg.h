#pragma once
#include <libdb/storage/storage_cfg.h>

#include <string>

namespace zorvane::libdb::storage::sqlite {

class db_sqlite_cfg_t : public storage_cfg_t {
public:
    db_sqlite_cfg_t() { storage_type = 1; }

    // The database file (UTF-8 path).
    std::string file_path;
    // How long a statement waits for a locked database, in ms.
    int busy_wait = 60000;
};

}  // namespace zorvane::libdb::storage::sqlite
