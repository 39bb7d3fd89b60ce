/*
 * Hands this storage to each parameter in turn; the parameter's load or save then calls back the
 * typed get or put for its key.
 */
#include <libcore/settings/storage.h>

#include <libcore/settings/params_cont.h>

namespace zorvane::libcore::settings {

void storage_t::read_params(params_cont_t& params)
{
    params.for_each([this](const std::shared_ptr<param_t>& p) { p->load(*this); });
}

void storage_t::write_params(params_cont_t& params)
{
    params.for_each([this](const std::shared_ptr<param_t>& p) { p->save(*this); });
}

}  // namespace zorvane::libcore::settings
