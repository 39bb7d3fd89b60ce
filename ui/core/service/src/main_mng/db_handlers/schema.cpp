/*
 * Supplies the SQL that builds the service database in SQLite, as a fixed list in creation order.
 * An entry pairs a table with its own index statements, so code walking the list can create a
 * table and then its indexes before moving to the next.
 */
#include <main_mng/db_handlers/schema.h>

namespace zorvane::service::manager::db {

// The list is a function-local static: it is built on the first call, safely even if threads race
// to it, and the returned reference stays valid until the program's statics are destroyed.
const std::vector<schema_table_t>& schema_tables()
{
    // Order matters to readers of the list: alert_handlers stands before alert_data, whose hid
    // column references it. UNIQUE(timestamp) in the traffic_data tables makes a plain second
    // insert for the same stamp fail, while traffic_modifiers has no key, so identical periods can
    // be stored twice. An INTEGER PRIMARY KEY left out of an insert is filled in by SQLite.
    static const std::vector<schema_table_t> tables{
        {"applications",
         "CREATE TABLE applications (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, filename TEXT, publisher "
         "TEXT, description TEXT, size BIGINT, type INT, version BIGINT, icon_data BLOB, nt_path TEXT, "
         "nt_path_hash BIGINT, app_hash BLOB, verify_status BLOB, last_seen_timestamp INTEGER );",
         {}},
        {"hostname_data", "CREATE TABLE hostname_data (timestamp INTEGER PRIMARY KEY, data BLOB );", {}},
        {"traffic_modifiers",
         "CREATE TABLE traffic_modifiers (timestamp_stop INTEGER, timestamp_start INTEGER, data_flags INTEGER);",
         {"CREATE INDEX traffic_modifiers_start_idx ON traffic_modifiers (timestamp_start);",
          "CREATE INDEX traffic_modifiers_stop_idx ON traffic_modifiers (timestamp_stop);"}},
        {"traffic_data_1sec",
         "CREATE TABLE traffic_data_1sec (timestamp INTEGER, block BLOB, UNIQUE(timestamp) );",
         {"CREATE INDEX traffic_data_1sec_idx ON traffic_data_1sec (timestamp);"}},
        {"traffic_data_30sec",
         "CREATE TABLE traffic_data_30sec (timestamp INTEGER, block BLOB, UNIQUE(timestamp) );",
         {"CREATE INDEX traffic_data_30sec_idx ON traffic_data_30sec (timestamp);"}},
        {"traffic_data_600sec",
         "CREATE TABLE traffic_data_600sec (timestamp INTEGER, block BLOB, UNIQUE(timestamp) );",
         {"CREATE INDEX traffic_data_600sec_idx ON traffic_data_600sec (timestamp);"}},
        {"alert_handlers",
         "CREATE TABLE alert_handlers (id INTEGER PRIMARY KEY, state INTEGER, tray_state INTEGER, settings BLOB, "
         "cache BLOB );",
         {}},
        {"alert_data",
         "CREATE TABLE alert_data (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, hid INTEGER, "
         "importance INTEGER, flags INTEGER, data BLOB, FOREIGN KEY (hid) REFERENCES alert_handlers (id) );",
         {}},
        {"filter_rules",
         "CREATE TABLE filter_rules (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, data BLOB );",
         {}},
        {"flow_counts",
         "CREATE TABLE flow_counts (conn BLOB PRIMARY KEY, ct_id INTEGER, socket INTEGER, sent INTEGER, received "
         "INTEGER, updated INTEGER );",
         {}},
        {"config_data", "CREATE TABLE config_data (id INTEGER PRIMARY KEY, config BLOB );", {}},
        {"network_nodes", "CREATE TABLE network_nodes (id INTEGER PRIMARY KEY AUTOINCREMENT, node BLOB );", {}},
    };
    return tables;
}

}  // namespace zorvane::service::manager::db
