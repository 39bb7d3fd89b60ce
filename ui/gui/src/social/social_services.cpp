/*
 * Copies the sharing section of the settings into plain Qt strings, so later code needs no
 * settings object. Blank keys stay empty strings, which is how a service reads as not configured.
 */
#include "social_services.h"

#include <settings/local_settings.h>

SocialServices SocialServices::fromSettings(const CLocalSettings& settings)
{
    const auto& s = settings.guiSettings().screenshot_sharing();
    auto q = [](const std::string& v) { return QString::fromStdString(v); };
    SocialServices r;
    r.twitterApi = q(s.twitter_api_address());
    r.twitterConsumerKey = q(s.twitter_consumer_key());
    r.twitterConsumerSecret = q(s.twitter_consumer_secret());
    r.twitterCallbackUrl = q(s.twitter_callback_url());
    r.facebookGraph = q(s.facebook_graph_address());
    r.facebookDialog = q(s.facebook_dialog_address());
    r.facebookWeb = q(s.facebook_web_address());
    r.facebookAppId = q(s.facebook_app_id());
    r.facebookAppSecret = q(s.facebook_app_secret());
    r.facebookRedirectUri = q(s.facebook_redirect_uri());
    r.transfer.caFile = q(s.ca_file());
    // An upload of a large picture on a slow line takes a while; replies are small.
    r.transfer.totalTimeoutMs = 300000;
    // 1024 * 1024 = 1,048,576 bytes; qsizetype keeps the product in the field's own kind of
    // integer.
    r.transfer.maxReplyBytes = qsizetype{1024} * 1024;
    return r;
}
