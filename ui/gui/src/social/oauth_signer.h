#pragma once
// OAuth 1.0a request signing with HMAC-SHA1. The nonce and the time come from seams that
// tests replace; the nonce is drawn from the system's cryptographic source.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class HttpRequest;

namespace oauth {

using Pairs = QList<QPair<QString, QString>>;

// RFC 3986 percent-encoding of the UTF-8 bytes: all but letters, digits, "-", ".", "_", "~".
QByteArray encode(const QString& s);

// Method in upper case, "&", the encoded base address (no query, no fragment), "&", the encoded
// parameter string: every pair encoded, sorted by name then value, joined "name=value" with "&".
QString baseString(const QString& method, const QUrl& url, const Pairs& decodedPairs);
// The encoded consumer secret, "&", the encoded token secret (empty while there is none).
QString signingKey(const QString& consumerSecret, const QString& tokenSecret);
// Base64 of HMAC-SHA1(key, base).
QString signature(const QString& base, const QString& key);

struct Credentials {
    QString consumerKey;
    QString consumerSecret;
    QString token;  // empty: no "oauth_token" is sent
    QString tokenSecret;
};

// 32 hexadecimal digits from the system's cryptographic random source.
QString randomNonce();

class Signer {
public:
    // Defaults: randomNonce and the wall clock of libcore's seam.
    std::function<QString()> nonce;
    std::function<std::int64_t()> timestamp;

    Signer();

    // Signs `request` for `method`: the request's query items and form fields enter the
    // signature as they are at this moment, then the protocol parameters; sets its
    // "Authorization" header. Returns the base string (for tests and logs).
    QString sign(const QString& method, HttpRequest& request, const Credentials& c,
                 const QMap<QString, QString>& additionalOAuthParameters = {}) const;

    // The same for a bare address and maps; fills `oauthOut` with the protocol parameters,
    // the signature among them.
    QString sign(const QString& method, const QUrl& url, const QMap<QString, QString>& query,
                 const QMap<QString, QString>& form, const Credentials& c,
                 const QMap<QString, QString>& additionalOAuthParameters, QMap<QString, QString>* oauthOut) const;

    // "OAuth " and every protocol parameter in name order as name="value", joined by ", ".
    static QString authorizationHeader(const QMap<QString, QString>& oauth);
};

}  // namespace oauth
