#pragma once
// One HTTPS request through libcurl's easy interface, run synchronously on the calling
// thread (an uploader's worker). The transfer is aborted when that thread is asked to stop.
#include <shell/curl_safety.h>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>

struct HttpResponse {
    int code = -1;    // the reply's status, -1 when none was obtained
    QByteArray data;  // the body; for -1 the failure's text

    // The body's top-level JSON object; empty for anything else.
    QVariantMap toVariantMap() const;
};

class HttpRequest : public QObject {
    Q_OBJECT
public:
    explicit HttpRequest(const QString& url, const CurlSafety& safety = {});
    explicit HttpRequest(const QUrl& url, const CurlSafety& safety = {});
    ~HttpRequest() override;

    // Sent in key order, whatever order they were filled in.
    QMap<QString, QString> headers;
    QMap<QString, QString> formFields;
    QMap<QString, QString> fileFields;  // field name -> local file path
    QMap<QString, QString> queryItems;

    HttpResponse get();
    HttpResponse post();
    HttpResponse postMultipart();

    QUrl url() const { return url_; }

    // Name and value percent-encoded as RFC 3986 asks, pairs joined with "&".
    static QByteArray encodeForm(const QMap<QString, QString>& fields);

signals:
    void progress(int percent);

private:
    void init();
    HttpResponse perform();
    static int onProgress(void* self, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                          std::int64_t ulNow);
    static size_t onData(char* data, size_t size, size_t count, void* self);

    QByteArray received;
    CURL* handle = nullptr;
    QUrl url_;
    CurlSafety safety_;
};
