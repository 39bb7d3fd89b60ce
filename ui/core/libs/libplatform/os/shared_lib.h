#pragma once
// A shared library opened at run time, for the rare paths whose library (and its whole
// dependency tree) is not worth mapping into every process from the start.
#include <string>

namespace zorvane::libplatform::os {

class shared_lib_t {
public:
    // Opens `soname` with every symbol bound now; check loaded() and error(). With
    // `close_at_end` false the library stays mapped after this object is gone: for a
    // library whose threads or callbacks may outlive its user (exit-time destructors).
    explicit shared_lib_t(const std::string& soname, bool close_at_end = true);
    ~shared_lib_t();
    shared_lib_t(const shared_lib_t&) = delete;
    shared_lib_t& operator=(const shared_lib_t&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The loader's message for the last failure; empty when none.
    const std::string& error() const { return error_; }
    // The address of `name`; null (and error() set) when the library lacks it.
    void* symbol(const char* name);
    // Points `out` at the function `name`, once every earlier bind of `ok`'s run has
    // succeeded; `ok` ends false at the first that failed.
    template <typename F>
    void bind(const char* name, F*& out, bool& ok)
    {
        if (ok)
            out = reinterpret_cast<F*>(symbol(name));
        ok = ok && out != nullptr;
    }

private:
    void* handle_ = nullptr;
    bool close_at_end_ = true;
    std::string error_;
};

}  // namespace zorvane::libplatform::os
