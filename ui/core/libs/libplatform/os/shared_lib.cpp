/*
 * Wraps the dynamic loader, turning its messages into strings kept with the library.
 */
#include <libplatform/os/shared_lib.h>

#include <dlfcn.h>

namespace zorvane::libplatform::os {

namespace {
std::string last_error()
{
    // dlerror hands a message out once and then returns null.
    const char* e = ::dlerror();
    return e ? e : "unknown loader error";
}
}  // namespace

shared_lib_t::shared_lib_t(const std::string& soname, bool close_at_end) : close_at_end_(close_at_end)
{
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        error_ = last_error();
}

shared_lib_t::~shared_lib_t()
{
    if (handle_ && close_at_end_)
        ::dlclose(handle_);
}

void* shared_lib_t::symbol(const char* name)
{
    if (!handle_)
        return nullptr;
    ::dlerror();
    // The dlerror call before this drops any older message, so the one read next belongs to this
    // look-up.
    void* p = ::dlsym(handle_, name);
    if (!p)
        error_ = last_error();
    return p;
}

}  // namespace zorvane::libplatform::os
