/*
 * Keeps parameters in the order they were added, with the name as key. Adding, finding and
 * removing share one linear search that ignores case, and adding relies on it to keep a name from
 * appearing twice.
 */
#include <libcore/settings/params_cont.h>

#include <algorithm>
#include <locale>

namespace zorvane::libcore::settings {
namespace {

bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // A copy of the global locale; letters are folded one char at a time, so the case of
    // multi-byte UTF-8 letters is not ignored.
    const std::locale loc;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(a[i], loc) != std::tolower(b[i], loc))
            return false;
    return true;
}

}  // namespace

params_cont_t::list_t::iterator params_cont_t::find(const std::string& name)
{
    return std::find_if(params.begin(), params.end(),
                        [&](const std::shared_ptr<param_t>& p) { return same_name(p->name, name); });
}

bool params_cont_t::remove(const std::string& name)
{
    auto it = find(name);
    if (it == params.end())
        return false;
    params.erase(it);
    return true;
}

void params_cont_t::for_each(const std::function<void(const std::shared_ptr<param_t>&)>& fn) const
{
    for (const auto& p : params)
        fn(p);
}

void params_cont_t::add_ptr(std::shared_ptr<param_t> p)
{
    // Replacing in place keeps the position, and with it the order of loading and saving.
    auto it = find(p->name);
    if (it != params.end())
        *it = std::move(p);
    else
        params.push_back(std::move(p));
}

}  // namespace zorvane::libcore::settings
