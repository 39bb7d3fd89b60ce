/*
 * Forwards start and stop to the process-wide manager behind a flag set only after a successful
 * open, so a failed start can be tried again.
 */
#include <libsys/libsys.h>
#include <libsys/manager/session_mng.h>

namespace zorvane::libsys {
namespace {

bool libsys_started = false;

}  // namespace

bool start(std::uint32_t& error)
{
    if (libsys_started)
        return true;
    if (!manager::session_mng_t::instance().open(error))
        return false;
    libsys_started = true;
    return true;
}

void stop()
{
    if (!libsys_started)
        return;
    manager::session_mng_t::instance().close();
    libsys_started = false;
}

}  // namespace zorvane::libsys
