/*
 * Turns the result rows of the type database's queries into the typer's records. Each on_row reads
 * its columns one after another through next_int and next_wstring, so the order of these calls
 * must match the column order of the SELECT in data_typer.cpp. A column added or moved there has
 * to be added or moved here as well, or values land in the wrong fields.
 */
#include <tools/typer/typer_responses.h>

#include <libcore/text.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_wstring.h>

namespace zorvane::service::tools {

namespace {

std::int32_t next_int(libdb::params::get_visitor_t& visitor)
{
    libdb::params::db_int_t value;
    value.fetch(visitor);
    return value.value;
}

std::u16string next_wstring(libdb::params::get_visitor_t& visitor)
{
    libdb::params::db_wstring_t value;
    value.fetch(visitor);
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself.
    return std::move(value.value);
}

}  // namespace

db_proto_desc_response_t::db_proto_desc_response_t(callback_t cb) : db_rows_response_t(std::move(cb))
{
    // Reserves room up front to spare the list its early regrowth; more rows still fit.
    rows.reserve(512);
}

void db_proto_desc_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    libpkt::data::protocol_t proto;
    proto.set_id(static_cast<std::uint32_t>(next_int(visitor)));
    proto.set_description(libcore::wstr_to_le_bytes(next_wstring(visitor)));
    rows.push_back(std::move(proto));
}

void db_port_info_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    data_typer_t::port_info_t port;
    port.id = next_int(visitor);
    // Narrowed without a range check, so the table must hold ports from 0 to 65535.
    port.port_l = static_cast<std::uint16_t>(next_int(visitor));
    port.port_h = static_cast<std::uint16_t>(next_int(visitor));
    port.transport = static_cast<std::uint8_t>(next_int(visitor));
    port.proto.description_id = next_int(visitor);
    port.proto.type = next_int(visitor);
    rows.push_back(std::move(port));
}

void db_apps_info_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    data_typer_t::app_info_t app;
    app.id = next_int(visitor);
    const std::u16string publisher = next_wstring(visitor);
    // The query delivers the publisher first, whereas the key takes the application name first.
    const std::u16string app_name = next_wstring(visitor);
    app.type = next_int(visitor);
    // The first row with a key wins.
    rows.emplace(make_key(app_name, publisher), std::move(app));
}

void db_apps_proto_info_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    data_typer_t::proto_info_t proto;
    proto.app_id = next_int(visitor);
    proto.description_id = next_int(visitor);
    proto.type = next_int(visitor);
    rows.push_back(std::move(proto));
}

void db_vendors_info_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    vendor_mac_prefix_t vendor;
    vendor.prefix = next_int(visitor);
    vendor.vendor_name = next_wstring(visitor);
    rows.push_back(std::move(vendor));
}

}  // namespace zorvane::service::tools
