/*
 * Forwards the public interface to a shared implementation object, which can outlive this wrapper
 * while a node load is pending. The default instance is built from the platform's network reader
 * and the database store, and other instances can be given their own.
 */
#include <main_mng/ipnet_mng/ipnet_impl.h>

#include <boost/make_shared.hpp>

namespace zorvane::service::manager {

ipnet_mng_t* ipnet_mng_t::instance()
{
    static ipnet_mng_t mng(libplatform::net::make_net_reader(), make_db_node_store());
    return &mng;
}

// The implementation must be owned by a shared_ptr, because its startup calls shared_from_this.
ipnet_mng_t::ipnet_mng_t(std::unique_ptr<libplatform::net::net_reader_t> reader, std::shared_ptr<node_store_t> store)
    : impl(boost::make_shared<impl_t>(std::move(reader), std::move(store)))
{}

ipnet_mng_t::~ipnet_mng_t() = default;

bool ipnet_mng_t::startup(boost::shared_ptr<complete_handlers_t> handlers)
{
    return impl->startup(std::move(handlers));
}
void ipnet_mng_t::stop() { impl->stop(); }
void ipnet_mng_t::on_timer() { impl->on_timer(); }
void ipnet_mng_t::process() { impl->process(); }
void ipnet_mng_t::post_network_info_request(unsigned int request_id, const reply_t& reply)
{
    impl->post_network_info_request(request_id, reply);
    // Called after queueing, so whoever it wakes finds the request already there.
    if (on_posted)
        on_posted();
}
void ipnet_mng_t::on_vendor_info(std::vector<vendor_mac_prefix>& vendors) { impl->on_vendor_info(vendors); }

}  // namespace zorvane::service::manager
