/*
 * Wraps one libcurl easy handle whose callbacks point back at the request object. The constructors
 * prepare the handle; get, post and postMultipart choose the method and body, and all three end in
 * perform, which builds the address and headers, blocks until the transfer ends and packs the
 * outcome into an HttpResponse. During that time onData gathers the body and onProgress reports
 * percentages or aborts. Failures come back as code -1 with a text, not as exceptions.
 */
#include "http_request.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include <curl/curl.h>

QVariantMap HttpResponse::toVariantMap() const
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    return doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
}

HttpRequest::HttpRequest(const QString& url, const CurlSafety& safety) : url_(url), safety_(safety) { init(); }

HttpRequest::HttpRequest(const QUrl& url, const CurlSafety& safety) : url_(url), safety_(safety) { init(); }

HttpRequest::~HttpRequest()
{
    if (handle)
        curl_easy_cleanup(handle);
}

void HttpRequest::init()
{
    ensureCurlGlobal();
    handle = curl_easy_init();
    if (!handle)
        return;
    // Both callbacks receive this object as their user pointer, so it must stay alive and in place
    // while a transfer runs.
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpRequest::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpRequest::onData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // A handle that can't be given its safety settings is discarded; the null handle then makes
    // each request method return noHandle() instead of sending.
    if (!applyCurlSafety(handle, safety_)) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
}

namespace {

HttpResponse noHandle()
{
    return {-1, QCoreApplication::translate("Strings::SocialUploader", "Connection could not be established").toUtf8()};
}

}  // namespace

// Encoding each part before joining keeps separators inside values apart from real ones: {a: "x
// y", b: "1&2"} becomes "a=x%20y&b=1%262".
QByteArray HttpRequest::encodeForm(const QMap<QString, QString>& fields)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    }
    return body;
}

HttpResponse HttpRequest::get()
{
    if (!handle)
        return noHandle();
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return perform();
}

HttpResponse HttpRequest::post()
{
    if (!handle)
        return noHandle();
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Lives until the transfer has ended.
    const QByteArray body = encodeForm(formFields);
    // libcurl keeps only the pointer given to CURLOPT_POSTFIELDS, and the explicit size spares it
    // from looking for a terminating zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
    return perform();
}

HttpResponse HttpRequest::postMultipart()
{
    if (!handle)
        return noHandle();
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_mime* mime = nullptr;
    // Text parts first, then the files, each group in key order.
    for (auto it = formFields.cbegin(); it != formFields.cend(); ++it) {
        // The mime structure is created on the first field, so it stays null when both maps are
        // empty.
        if (!mime)
            mime = curl_mime_init(handle);
        curl_mimepart* part = curl_mime_addpart(mime);
        const QByteArray value = it.value().toUtf8();
        curl_mime_name(part, it.key().toUtf8().constData());
        // libcurl copies the name and the data here, so the temporaries may go at the end of each
        // pass. A file part keeps just the path, and the file is read during the transfer.
        curl_mime_data(part, value.constData(), size_t(value.size()));
    }
    for (auto it = fileFields.cbegin(); it != fileFields.cend(); ++it) {
        if (!mime)
            mime = curl_mime_init(handle);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, it.key().toUtf8().constData());
        curl_mime_filedata(part, it.value().toUtf8().constData());
    }
    // Without fields an explicit empty body is set; otherwise libcurl would ask its read callback
    // for one, which by default reads standard input.
    if (mime)
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
    else
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L), curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    HttpResponse r = perform();
    // The handle must let go of the mime structure before it is freed, as the handle outlives this
    // call.
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(mime);
    return r;
}

HttpResponse HttpRequest::perform()
{
    QUrl full = url_;
    // When queryItems has entries they replace any query already in the address; when it is empty,
    // the address keeps its own.
    if (!queryItems.isEmpty()) {
        QUrlQuery q;
        for (auto it = queryItems.cbegin(); it != queryItems.cend(); ++it)
            q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
        full.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    const QByteArray address = full.toString(QUrl::FullyEncoded).toUtf8();
    if (!isHttpsAddress(address))
        return {-1, "only https addresses are asked"};
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());

    curl_slist* list = nullptr;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        list = curl_slist_append(list, (it.key() + ": " + it.value()).toUtf8().constData());
    if (list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);

    // Clears what an earlier transfer on the same object left, since onData appends.
    received.clear();
    const CURLcode rc = curl_easy_perform(handle);
    // libcurl doesn't copy the header list, so it is detached from the handle before being freed.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    if (rc != CURLE_OK)
        return {-1, QByteArray(curl_easy_strerror(rc))};
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return {int(code), received};
}

int HttpRequest::onProgress(void* self, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                            std::int64_t ulNow)
{
    // The callback runs on the thread inside curl_easy_perform, so this sees a stop request for
    // the worker itself. A non-zero return aborts the transfer, and perform then yields -1.
    if (QThread::currentThread()->isInterruptionRequested())
        return 1;
    // Neither size is known yet; returning here also avoids dividing by zero.
    if (dlTotal == 0 && ulTotal == 0)
        return 0;
    // Both directions share one scale: 500 of 2000 bytes sent with no reply size known gives 25.
    // The value can fall: after 1000 of 1000 sent, a reply announced as 1000 bytes turns 100 into
    // 50.
    const std::int64_t percent = std::int64_t(double(dlNow + ulNow) * 100.0) / (dlTotal + ulTotal);
    emit static_cast<HttpRequest*>(self)->progress(int(percent));
    return 0;
}

size_t HttpRequest::onData(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<HttpRequest*>(self);
    // libcurl treats a returned count other than the bytes handed over as a write error and ends
    // the transfer.
    return appendCapped(r->received, data, size * count, r->safety_.maxReplyBytes);
}
