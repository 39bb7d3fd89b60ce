/*
 * Keeps one registration for the process and remembers whether its start succeeded; opening,
 * closing and swapping the registration all depend on that flag.
 */
#include <libsys/manager/session_mng.h>

namespace zorvane::libsys::manager {

session_mng_t& session_mng_t::instance()
{
    static session_mng_t mng;
    return mng;
}

void session_mng_t::use_registration(std::unique_ptr<libplatform::device::registration_t> registration)
{
    if (open_)
        return;
    registration_ = std::move(registration);
}

bool session_mng_t::open(std::uint32_t& error)
{
    if (open_)
        return true;
    // A registration given through use_registration takes precedence; the Linux one is built on
    // first need and kept for later opens, even after a failed start.
    if (!registration_)
        registration_ = libplatform::device::make_linux_registration();
    libplatform::error_t e;
    open_ = registration_->start(e);
    if (!open_)
        error = static_cast<std::uint32_t>(e.code);
    return open_;
}

int session_mng_t::close()
{
    if (!open_)
        return -1;
    registration_->stop();
    open_ = false;
    return 0;
}

}  // namespace zorvane::libsys::manager
