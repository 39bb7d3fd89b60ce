/*
 * Downloads one document over https with a libcurl handle made for that single fetch. fetch()
 * leases the library from the HTTP manager, sets the options, runs the transfer and turns the
 * outcome into a result. Meanwhile libcurl calls on_data() to collect the body and on_progress()
 * to learn of an abort; both work on the same transfer_t on the stack of fetch().
 */
#include <main_mng/alerts_mng/handlers/list_fetcher.h>

#include <tools/http_mng.h>

namespace zorvane::service::manager::alerts::handlers {

namespace {

struct transfer_t {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_long = false;
    const std::atomic<bool>* abort = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user)
{
    auto* t = static_cast<transfer_t*>(user);
    const std::size_t len = size * n;
    // Checked before appending, so the body never grows past the cap, even if the server announced
    // no length. With a cap of 10 and 8 bytes held, a chunk of 2 is taken and a chunk of 3 ends
    // the transfer.
    if (t->body.size() + len > t->max_bytes) {
        t->too_long = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body.append(data, len);
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes libcurl end the transfer. It is called only because fetch() sets
    // CURLOPT_NOPROGRESS to 0.
    return static_cast<transfer_t*>(user)->abort->load() ? 1 : 0;
}

class curl_fetcher_t : public list_fetcher_t {
public:
    explicit curl_fetcher_t(curl_fetcher_cfg_t cfg) : cfg_(std::move(cfg)) {}

    fetch_result_t fetch(const std::string& url, const std::atomic<bool>& abort) override
    {
        fetch_result_t r;
        tools::curl_lease_t curl = tools::http_mng_t::instance().acquire(&r.error);
        if (!curl)
            return r;
        CURL* h = curl->easy_init();
        if (!h) {
            r.error = "curl_easy_init failed";
            return r;
        }
        transfer_t t;
        t.max_bytes = cfg_.max_bytes;
        t.abort = &abort;
        char err[CURL_ERROR_SIZE] = {0};
        CURLcode c = CURLE_OK;
        // Keeps the first error and skips the options after it, so the transfer never runs with
        // one of them missing.
        auto set = [&](CURLoption o, auto v) {
            if (c == CURLE_OK)
                c = curl->easy_setopt(h, o, v);
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT, cfg_.connect_timeout_s);
        set(CURLOPT_TIMEOUT, cfg_.total_timeout_s);
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cfg_.max_bytes));
        set(CURLOPT_WRITEFUNCTION, on_data);
        set(CURLOPT_WRITEDATA, &t);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, on_progress);
        set(CURLOPT_XFERINFODATA, &t);
        set(CURLOPT_ERRORBUFFER, err);
        if (!cfg_.ca_file.empty())
            set(CURLOPT_CAINFO, cfg_.ca_file.c_str());
        if (c == CURLE_OK) {
            c = curl->easy_perform(h);
            // A transfer that ended while a name was still being looked up leaves the
            // resolver thread running inside libcurl, so the library must stay mapped.
            curl_off_t lookup_us = 0;
            curl->easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us);
            if (c != CURLE_OK && c != CURLE_COULDNT_RESOLVE_HOST && c != CURLE_COULDNT_RESOLVE_PROXY && lookup_us == 0)
                curl.keep_loaded();
        }
        // An HTTP status such as 404 is no transfer error here, so the result is still ok and the
        // caller has to look at the code.
        if (c == CURLE_OK)
            c = curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.code);
        curl->easy_cleanup(h);
        if (c != CURLE_OK) {
            // The cap comes first because libcurl itself would report only a write error.
            r.error = t.too_long ? "the list is larger than the size cap" : (err[0] ? err : curl->easy_strerror(c));
            return r;
        }
        r.ok = true;
        r.body = std::move(t.body);
        return r;
    }

private:
    curl_fetcher_cfg_t cfg_;
};

}  // namespace

std::shared_ptr<list_fetcher_t> make_curl_fetcher(curl_fetcher_cfg_t cfg)
{
    return std::make_shared<curl_fetcher_t>(std::move(cfg));
}

}  // namespace zorvane::service::manager::alerts::handlers
