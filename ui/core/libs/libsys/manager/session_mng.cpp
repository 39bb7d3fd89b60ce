#include <libsys/manager/session_mng.h>

namespace zorvane::libsys::manager {

session_mng_t& session_mng_t::instance()
{
    static session_mng_t mng;
    return mng;
}

void session_mng_t::use_registration(std::unique_ptr<libplatform::device::registration_t> registration)
{
    if (_open)
        return;
    _registration = std::move(registration);
}

bool session_mng_t::open(std::uint32_t& error)
{
    if (_open)
        return true;
    if (!_registration)
        _registration = libplatform::device::make_linux_registration();
    std::uint32_t e = 0;
    _open = _registration->start(e);
    if (!_open)
        error = e;
    return _open;
}

int session_mng_t::close()
{
    if (!_open)
        return -1;
    _registration->stop();
    _open = false;
    return 0;
}

}  // namespace zorvane::libsys::manager
