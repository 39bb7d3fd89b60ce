#pragma once
// Where the two outside services are and which application identities the program signs
// in with; read from the settings file.
#include <shell/curl_safety.h>

#include <QString>

class CLocalSettings;

struct SocialServices {
    QString twitterApi;  // base address of the API and of the sign-in page
    QString twitterConsumerKey;
    QString twitterConsumerSecret;
    QString twitterCallbackUrl;  // its host ends a sign-in
    QString facebookGraph;       // the Graph API
    QString facebookDialog;      // the OAuth dialog
    QString facebookWeb;         // the photo pages
    QString facebookAppId;
    QString facebookAppSecret;
    QString facebookRedirectUri;  // its path ends a sign-in
    CurlSafety transfer;

    bool twitterConfigured() const { return !twitterConsumerKey.isEmpty() && !twitterConsumerSecret.isEmpty(); }
    bool facebookConfigured() const { return !facebookAppId.isEmpty() && !facebookAppSecret.isEmpty(); }

    static SocialServices fromSettings(const CLocalSettings& settings);
};
