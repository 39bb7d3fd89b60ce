/*
 * Builds OAuth 1.0a signatures from plain, undecorated values. Signer::sign gathers the protocol
 * parameters, joins them with the query and form pairs, and has baseString turn the lot into one
 * canonical text, which signature hashes with the key from signingKey. The overload taking an
 * HttpRequest reads its maps and writes the result back as a header, so it has to run after those
 * maps are filled and before the request is sent.
 */
#include "oauth_signer.h"

#include "http_request.h"

#include <libcore/time/clock.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>

namespace oauth {

QByteArray encode(const QString& s) { return QUrl::toPercentEncoding(s, QByteArray(), QByteArray()); }

QString baseString(const QString& method, const QUrl& url, const Pairs& decodedPairs)
{
    // Pairs are encoded first and sorted afterwards, so the order is that of the encoded bytes;
    // repeated names are ordered by value.
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (const auto& p : decodedPairs)
        pairs.append({encode(p.first), encode(p.second)});
    std::sort(pairs.begin(), pairs.end());
    QByteArray params;
    for (const auto& p : pairs) {
        if (!params.isEmpty())
            params += '&';
        params += p.first + '=' + p.second;
    }
    QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    base.setScheme(base.scheme().toLower());
    base.setHost(base.host().toLower());
    // The default port of the scheme is left out of the base address.
    if ((base.scheme() == "https" && base.port() == 443) || (base.scheme() == "http" && base.port() == 80))
        base.setPort(-1);
    QString address = base.toString(QUrl::FullyEncoded);
    if (base.path().isEmpty())
        address += '/';
    // The parameter string is encoded a second time as a whole: a value "1 2" is "1%202" in params
    // and "1%25202" in the base string.
    return method.toUpper() + '&' + QString::fromLatin1(encode(address)) + '&' +
           QString::fromLatin1(encode(QString::fromLatin1(params)));
}

QString signingKey(const QString& consumerSecret, const QString& tokenSecret)
{
    // The "&" stays even without a token secret, so a consumer secret "s" gives the key "s&".
    return QString::fromLatin1(encode(consumerSecret) + '&' + encode(tokenSecret));
}

QString signature(const QString& base, const QString& key)
{
    // The hash is 20 raw bytes, which makes a signature of 28 Base64 characters.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(base.toUtf8(), key.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

QString randomNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // The explicit length keeps zero bytes: four 32-bit words are 16 bytes, hence 32 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The clock counts milliseconds, while OAuth timestamps are in seconds.
Signer::Signer() : nonce(&randomNonce), timestamp([] { return zorvane::libcore::clock::wall_ms() / 1000; }) {}

QString Signer::sign(const QString& method, const QUrl& url, const QMap<QString, QString>& query,
                     const QMap<QString, QString>& form, const Credentials& c, const QMap<QString, QString>& additional,
                     QMap<QString, QString>* oauthOut) const
{
    // Starting from the caller's extras means that the protocol values set below win over an extra
    // of the same name.
    QMap<QString, QString> oauth = additional;
    oauth["oauth_nonce"] = nonce();
    if (!c.token.isEmpty())
        oauth["oauth_token"] = c.token;
    oauth["oauth_consumer_key"] = c.consumerKey;
    oauth["oauth_signature_method"] = "HMAC-SHA1";
    oauth["oauth_timestamp"] = QString::number(timestamp());
    oauth["oauth_version"] = "1.0";

    // A list rather than a map, so a name found in both the query and the form is signed twice,
    // once with each value.
    Pairs pairs;
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        pairs.append({it.key(), it.value()});
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        pairs.append({it.key(), it.value()});
    for (auto it = oauth.cbegin(); it != oauth.cend(); ++it)
        pairs.append({it.key(), it.value()});
    QString base = baseString(method, url, pairs);
    // Added only after the base string is built, because the signature can't be part of what it
    // signs.
    oauth["oauth_signature"] = signature(base, signingKey(c.consumerSecret, c.tokenSecret));
    if (oauthOut)
        *oauthOut = oauth;
    return base;
}

QString Signer::sign(const QString& method, HttpRequest& request, const Credentials& c,
                     const QMap<QString, QString>& additional) const
{
    QMap<QString, QString> oauth;
    // baseString drops the address's own query, so parameters count towards the signature only
    // when they are in queryItems or formFields. Each call draws a new nonce and replaces the
    // earlier header.
    QString base = sign(method, request.url(), request.queryItems, request.formFields, c, additional, &oauth);
    request.headers["Authorization"] = authorizationHeader(oauth);
    return base;
}

QString Signer::authorizationHeader(const QMap<QString, QString>& oauth)
{
    QStringList entries;
    // Encoding matters most for the Base64 signature: "ab+/=" is written as "ab%2B%2F%3D".
    for (auto it = oauth.cbegin(); it != oauth.cend(); ++it)
        entries << QString::fromLatin1(encode(it.key()) + "=\"" + encode(it.value()) + '"');
    return "OAuth " + entries.join(", ");
}

}  // namespace oauth
