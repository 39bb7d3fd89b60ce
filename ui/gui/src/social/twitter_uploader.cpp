/*
 * Shares a snapshot on Twitter, with a sign-in first when no usable token is kept. run() tests the
 * kept token and either uploads at once or starts authorise(), which fetches a request token and
 * opens the sign-in page. The flow then returns to the worker's event loop until
 * browserRedirected() brings the verifier, trades it for an access token and uploads. Both token
 * kinds pass through the same two file-level strings, which signRequest() reads, so the order of
 * the calls decides what each signature contains.
 */
#include "twitter_uploader.h"

#include "http_request.h"

#include <QUrlQuery>
#include <QVariantList>

namespace {

// What the last sign-in produced, for the next share within this run; worker thread only.
QString twitterToken;
QString twitterTokenSecret;

}  // namespace

void TwitterUploader::forgetStoredCredentials()
{
    twitterToken.clear();
    twitterTokenSecret.clear();
}

QString TwitterUploader::storedToken() { return twitterToken; }

// Trailing slashes of the configured base are dropped, since each path starts with its own: a base
// ending in two slashes loses both.
QString TwitterUploader::address(const QString& path) const
{
    QString base = services.twitterApi;
    while (base.endsWith('/'))
        base.chop(1);
    return base + path;
}

void TwitterUploader::signRequest(const QString& method, HttpRequest& request,
                                  const QMap<QString, QString>& additionalOAuthParameters)
{
    signer.sign(method, request,
                {services.twitterConsumerKey, services.twitterConsumerSecret, twitterToken, twitterTokenSecret},
                additionalOAuthParameters);
}

void TwitterUploader::signRequest(const QString& method, HttpRequest& request) { signRequest(method, request, {}); }

void TwitterUploader::run()
{
    if (verifyCredentials())
        upload();
    else
        authorise();
}

bool TwitterUploader::verifyCredentials()
{
    // Without both halves there is nothing to verify, so the request is spared and run() goes on
    // to the sign-in.
    if (twitterToken.isEmpty() || twitterTokenSecret.isEmpty())
        return false;
    HttpRequest r(address("/1.1/account/verify_credentials.json"), services.transfer);
    signRequest("GET", r);
    // Only a refusal asks for a new sign-in; any other failure shows at the upload.
    return r.get().code != 401;
}

void TwitterUploader::authorise()
{
    if (interrupted())
        return;
    // signRequest() takes its token from these strings, so they must be empty before the request
    // token is asked for.
    twitterToken.clear();
    twitterTokenSecret.clear();
    HttpRequest r(address("/oauth/request_token/"), services.transfer);
    signRequest("POST", r, {{"oauth_callback", services.twitterCallbackUrl}});
    if (!takeToken(r))
        return;
    QUrl page(address("/oauth/authenticate"));
    QUrlQuery q;
    q.addQueryItem("oauth_token", QString::fromLatin1(QUrl::toPercentEncoding(twitterToken)));
    page.setQuery(q);
    if (interrupted())
        return;
    openSignInPage(page);
}

bool TwitterUploader::takeToken(HttpRequest& request)
{
    const HttpResponse reply = request.post();
    if (interrupted())
        return false;
    const QUrlQuery got(QString::fromUtf8(reply.data));
    if (reply.code != 200 || !got.hasQueryItem("oauth_token")) {
        fail(authenticationFailed());
        return false;
    }
    // After the first call this is the request token, after the second the access token; the
    // second call is signed with what the first one left here.
    twitterToken = got.queryItemValue("oauth_token", QUrl::FullyDecoded);
    twitterTokenSecret = got.queryItemValue("oauth_token_secret", QUrl::FullyDecoded);
    return true;
}

void TwitterUploader::browserLoaded()
{
    if (interrupted())
        return;
    emit browserState(true);
    stopListeningToPages();
}

void TwitterUploader::browserRedirected(const QUrl& link)
{
    if (interrupted())
        return;
    // Only the host is compared. Redirects within the sign-in pages are passed over and listening
    // goes on until the callback's host appears.
    if (link.host(QUrl::FullyDecoded) != QUrl(services.twitterCallbackUrl).host(QUrl::FullyDecoded))
        return;
    // Both connections are cut before the blocking request, so pages loaded later cannot start
    // this step again.
    stopListeningToRedirects();
    stopListeningToPages();
    emit browserState(false);
    const QUrlQuery q(link);
    if (q.hasQueryItem("denied")) {
        fail(userDenied());
        return;
    }
    HttpRequest r(address("/oauth/access_token"), services.transfer);
    r.formFields["oauth_verifier"] = q.queryItemValue("oauth_verifier", QUrl::FullyDecoded);
    signRequest("POST", r);
    if (!takeToken(r))
        return;
    upload();
}

void TwitterUploader::upload()
{
    HttpRequest r(address("/1.1/statuses/update_with_media.json"), services.transfer);
    // Signed before the form is filled: neither the status nor the picture enters the signature.
    signRequest("POST", r);
    r.formFields["status"] = comment;
    QVariantMap reply;
    if (!uploadStep(r, "media[]", &reply))
        return;
    // A missing level converts to an empty map or list, so an unexpected reply ends as an empty
    // link and not as a crash.
    const QVariantList media = reply.value("entities").toMap().value("media").toList();
    const QString link = media.isEmpty() ? QString() : media.first().toMap().value("expanded_url").toString();
    // A reply that names no post is no success.
    if (link.isEmpty()) {
        fail(uploadingFailed());
        return;
    }
    succeed(link);
}
