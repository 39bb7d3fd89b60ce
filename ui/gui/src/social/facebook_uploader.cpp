/*
 * Posts a photo in two phases, both driven by the token and user id kept in file-level variables.
 * A run first tests the remembered token against the Graph API and uploads at once if it still
 * works; otherwise it opens the sign-in page and returns. Control then comes back through the
 * browser callbacks: the redirect delivers a new token, which is checked before the upload. That
 * check must come before upload, because it also fills in the user id that the upload address
 * needs.
 */
#include "facebook_uploader.h"

#include "http_request.h"

#include <QUrlQuery>
#include <QVariantList>

namespace {

// What the last sign-in produced, for the next share within this run; worker thread only.
QString facebookAccessToken;
QString facebookUserId;

// Drops every trailing slash so that a path starting with "/" can be appended: "host//" becomes
// "host".
QString trimmed(QString base)
{
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

}  // namespace

// With the token gone, the next run fails its first check without a request and goes to the
// sign-in page.
void FacebookUploader::forgetStoredCredentials()
{
    facebookAccessToken.clear();
    facebookUserId.clear();
}

QString FacebookUploader::graph(const QString& path) const { return trimmed(services.facebookGraph) + path; }

void FacebookUploader::run()
{
    // The order matters: the permission query puts the user id stored by checkAccessToken in its
    // path.
    if (checkAccessToken() && checkPublishPermission())
        upload();
    else
        authorise();
}

bool FacebookUploader::checkAccessToken()
{
    if (facebookAccessToken.isEmpty())
        return false;
    HttpRequest r(graph("/debug_token"), services.transfer);
    r.queryItems["input_token"] = facebookAccessToken;
    r.queryItems["access_token"] = services.facebookAppId + "|" + services.facebookAppSecret;
    const HttpResponse reply = r.get();
    if (reply.code != 200)
        return false;
    // Missing or mistyped levels of the JSON turn into empty values along this chain, so a
    // malformed reply ends as an empty id.
    const QString user = reply.toVariantMap().value("data").toMap().value("user_id").toString();
    // A check that names no user confirms nothing.
    if (user.isEmpty())
        return false;
    facebookUserId = user;
    return true;
}

bool FacebookUploader::checkPublishPermission()
{
    if (facebookAccessToken.isEmpty() || facebookUserId.isEmpty())
        return false;
    HttpRequest r(graph("/" + facebookUserId + "/permissions"), services.transfer);
    r.queryItems["access_token"] = facebookAccessToken;
    const HttpResponse reply = r.get();
    if (reply.code != 200)
        return false;
    for (const QVariant& v : reply.toVariantMap().value("data").toList()) {
        // An entry that is present but not "granted" doesn't count, so such a user is sent through
        // the sign-in again.
        const QVariantMap p = v.toMap();
        if (p.value("permission").toString() == "publish_actions" && p.value("status").toString() == "granted")
            return true;
    }
    return false;
}

void FacebookUploader::authorise()
{
    QUrl page(trimmed(services.facebookDialog) + "/dialog/oauth");
    QUrlQuery q;
    const QList<QPair<QString, QString>> items = {{"client_id", services.facebookAppId},
                                                  {"redirect_uri", services.facebookRedirectUri},
                                                  {"response_type", "token"},
                                                  {"scope", "publish_actions"},
                                                  {"auth_type", "rerequest"}};
    // Values are encoded before they go in, since QUrlQuery expects encoded text: "a&b" is added
    // as "a%26b" and stays one value.
    for (const auto& i : items)
        q.addQueryItem(i.first, QString::fromLatin1(QUrl::toPercentEncoding(i.second)));
    page.setQuery(q);
    if (interrupted())
        return;
    openSignInPage(page);
}

void FacebookUploader::browserLoaded()
{
    stopListeningToPages();
    if (interrupted())
        return;
    emit browserState(true);
}

void FacebookUploader::browserRedirected(const QUrl& link)
{
    if (link.path(QUrl::FullyDecoded) != QUrl(services.facebookRedirectUri).path(QUrl::FullyDecoded)) {
        interrupted();
        return;
    }
    // The browser may report one address twice, as a request and as a change of address, so
    // listening ends before the redirect is handled.
    stopListeningToRedirects();
    stopListeningToPages();
    if (interrupted())
        return;
    emit browserState(false);
    if (QUrlQuery(link).hasQueryItem("error")) {
        fail(userDenied());
        return;
    }
    // The fragment is split while still encoded and only the value is decoded:
    // "access_token=ab%26c&x=1" gives "ab&c". A missing token gives an empty string, which
    // checkAccessToken turns down.
    facebookAccessToken =
        QUrlQuery(link.fragment(QUrl::FullyEncoded)).queryItemValue("access_token", QUrl::FullyDecoded);
    if (checkAccessToken())
        upload();
    else
        fail(authenticationFailed());
}

void FacebookUploader::upload()
{
    HttpRequest r(graph("/" + facebookUserId + "/photos/"), services.transfer);
    r.formFields["access_token"] = facebookAccessToken;
    r.formFields["message"] = comment;
    QVariantMap reply;
    if (!uploadStep(r, "source", &reply))
        return;
    QUrl link(trimmed(services.facebookWeb) + "/photo.php");
    link.setQuery("fbid=" + reply.value("id").toString());
    succeed(link.toString());
}
