/*
 * Sets up a curl handle for one HTTPS transfer and bounds the reply. ensureCurlGlobal comes before
 * the first handle, applyCurlSafety before the transfer.
 */
#include "curl_safety.h"

#include <curl/curl.h>

bool applyCurlSafety(CURL* easy, const CurlSafety& s)
{
    const QByteArray ca = s.caFile.toLocal8Bit();
    // The chain stops at a null handle or at the first option that fails, so after false the
    // handle is at most partly set up.
    return easy && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, s.totalTimeoutMs) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(s.maxReplyBytes)) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           (ca.isEmpty() || curl_easy_setopt(easy, CURLOPT_CAINFO, ca.constData()) == CURLE_OK);
}

bool isHttpsAddress(const QByteArray& url) { return url.startsWith("https://"); }

// With a cap of 65536 and 65000 bytes held, a block of 536 is taken and one of 537 gives 0.
size_t appendCapped(QByteArray& reply, const char* data, size_t n, qsizetype cap)
{
    // A reply larger than anything the program reads is not one: abort the transfer.
    if (reply.size() + qsizetype(n) > cap)
        return 0;
    reply.append(data, int(n));
    return n;
}

void ensureCurlGlobal()
{
    static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)once;
}
