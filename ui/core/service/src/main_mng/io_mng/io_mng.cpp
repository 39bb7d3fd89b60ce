/*
 * A process-wide facade that forwards each call to one replaceable event manager; use_source comes
 * first, then startup, then repeated process calls, and cleanup last.
 */
#include <main_mng/io_mng/io_mng.h>

namespace zorvane::service::manager {

io_mng_t& io_mng_t::instance()
{
    static io_mng_t mng;
    return mng;
}

io_mng_t::io_mng_t() : impl_(std::make_shared<impl_t>())
{
    // With a null source startup returns false, but the other calls still have an object to reach.
    impl_->evt_log = std::make_unique<impl::evt_log_mng_t>(nullptr);
}

void io_mng_t::use_source(std::shared_ptr<libplatform::audit::blocked_source_t> source)
{
    // The new manager starts without handlers, so startup must follow.
    impl_->evt_log->shutdown();
    impl_->evt_log = std::make_unique<impl::evt_log_mng_t>(std::move(source));
}

bool io_mng_t::startup(std::shared_ptr<complete_handlers_t> handlers)
{
    return impl_->evt_log->startup(std::move(handlers));
}

void io_mng_t::process() { impl_->evt_log->flush_blocked_flows(); }

void io_mng_t::on_filter_actions(const std::vector<libpkt::data::filter_action_t>& actions)
{
    impl_->evt_log->on_filter_actions(actions);
}

void io_mng_t::cleanup() { impl_->evt_log->shutdown(); }

}  // namespace zorvane::service::manager
