/*
 * Interface through which a running thread calls its owner: a start hook, repeated cycles, then a
 * stop hook.
 */
#pragma once
#include <libcore/threads/thread_info.h>

namespace zorvane::libcore::threads {

class basic_thread_mng_t {
public:
    virtual ~basic_thread_mng_t() = default;
    virtual bool on_thread_started(thread_info_t& info) = 0;
    virtual void on_thread_stopped(thread_info_t& info) = 0;
    virtual bool thread_proc(thread_info_t& info) = 0;
};

}  // namespace zorvane::libcore::threads
