#pragma once
// The parameter list of one load or save. Names match ignoring case; the
// storage is given each name as declared.
#include <libcore/settings/param.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace zorvane::libcore::settings {

class params_cont_t {
public:
    using list_t = std::vector<std::shared_ptr<param_t>>;

    virtual ~params_cont_t() = default;

    // Stores a copy; a parameter of the same name (ignoring case) is replaced in its place.
    template <typename P>
    void add(const P& param)
    {
        static_assert(std::is_base_of_v<param_t, P>, "a parameter");
        add_ptr(std::make_shared<P>(param));
    }

    list_t::iterator find(const std::string& name);
    list_t::iterator end() { return params.end(); }
    bool remove(const std::string& name);
    void clear() { params.clear(); }
    bool empty() const { return params.empty(); }
    std::size_t size() const { return params.size(); }
    void for_each(const std::function<void(const std::shared_ptr<param_t>&)>& fn) const;

    list_t params;

private:
    void add_ptr(std::shared_ptr<param_t> p);
};

}  // namespace zorvane::libcore::settings
