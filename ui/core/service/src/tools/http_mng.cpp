#include <tools/http_mng.h>

#include <curl/curl.h>

namespace zorvane::service::tools {

http_mng_t& http_mng_t::instance()
{
    static http_mng_t mng;
    return mng;
}

bool http_mng_t::startup()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void http_mng_t::cleanup()
{
    curl_global_cleanup();
}

}  // namespace zorvane::service::tools
