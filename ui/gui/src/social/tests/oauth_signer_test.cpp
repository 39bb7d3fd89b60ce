// The request signer on the published examples of RFC 5849, and what each request signs.
#include <social/http_request.h>
#include <social/oauth_signer.h>

#include <gtest/gtest.h>

namespace {

TEST(OAuthSigner, SignsTheProtectedResourceExampleOfSection1_2)
{
    // The query's file and size are listed here too: the caller passes every signed pair, and the
    // base address keeps no query.
    const oauth::Pairs pairs = {{"file", "vacation.jpg"},
                                {"size", "original"},
                                {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                {"oauth_token", "nnpp935s01sl7vtp"},
                                {"oauth_signature_method", "HMAC-SHA1"},
                                {"oauth_timestamp", "137131202"},
                                {"oauth_nonce", "chapoH"}};
    const QString base =
        oauth::baseString("GET", QUrl("http://photos.example.net/photos?file=vacation.jpg&size=original"), pairs);
    // Pairs are sorted by name, joined, then encoded as a whole, so their = and & show up as %3D
    // and %26.
    EXPECT_EQ(base, "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3D"
                    "dpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp"
                    "%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
    // The key is the two secrets joined by an ampersand, the consumer's first; the expected value
    // is the Base64 of the HMAC-SHA1 digest.
    EXPECT_EQ(oauth::signature(base, oauth::signingKey("kd94hf93k423kf44", "pfsferu6ol9j7j98")),
              "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// Equal names are ordered by value, so a3 with "2 q" precedes a3 with "a". Values are encoded
// twice: "r b" becomes r%20b and then r%2520b, and "=%3D" ends as %253D%25253D. Empty values keep
// their equals sign.
TEST(OAuthSigner, BuildsTheBaseStringExampleOfSection3_4_1)
{
    // The decoded pairs of the example's query, body and header; "a3" twice, "c@" and "c2" empty.
    const oauth::Pairs pairs = {{"b5", "=%3D"},
                                {"a3", "a"},
                                {"c@", ""},
                                {"a2", "r b"},
                                {"oauth_consumer_key", "9djdj82h48djs9d2"},
                                {"oauth_token", "kkg2d1bg8f75shh5"},
                                {"oauth_signature_method", "HMAC-SHA1"},
                                {"oauth_timestamp", "137131201"},
                                {"oauth_nonce", "7d8f3e4a"},
                                {"c2", ""},
                                {"a3", "2 q"}};
    EXPECT_EQ(
        oauth::baseString("POST", QUrl("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"), pairs),
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%3D"
        "%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1"
        "%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
}

// The method is upper-cased as well. Port 443 is the default of https and disappears, while 8443
// stays. The path keeps its own escape, so %20 turns into %2520 in the base string.
TEST(OAuthSigner, BaseAddressLowerCasesSchemeAndHostAndDropsTheDefaultPort)
{
    EXPECT_TRUE(oauth::baseString("get", QUrl("HTTPS://Api.Example.COM:443/a%20b"), {})
                    .startsWith("GET&https%3A%2F%2Fapi.example.com%2Fa%2520b&"));
    EXPECT_TRUE(oauth::baseString("POST", QUrl("https://127.0.0.1:8443/x"), {})
                    .startsWith("POST&https%3A%2F%2F127.0.0.1%3A8443%2Fx&"));
}

// Replaces the two inputs that change from call to call, which makes the header and signature
// repeatable.
oauth::Signer fixedSigner()
{
    oauth::Signer s;
    s.nonce = [] { return QString("nonce1"); };
    s.timestamp = [] { return std::int64_t(1318622958); };
    return s;
}

// No token exists yet at this step, so its secret is empty and the key ends in the separator. An
// ampersand inside the consumer secret is encoded, giving cs%26secret&, so it cannot be taken for
// that separator.
TEST(OAuthSigner, RequestTokenStepSignsWithAKeyEndingInAmpersandAndNoToken)
{
    HttpRequest r(QString("https://api.example.com/oauth/request_token/"));
    const QString base =
        fixedSigner().sign("POST", r, {"ck", "cs&secret", "", ""}, {{"oauth_callback", "https://www.zorvane.net/cb"}});
    EXPECT_EQ(oauth::signingKey("cs&secret", ""), "cs%26secret&");
    EXPECT_TRUE(oauth::signingKey("cs", "").endsWith('&'));
    // sign() returns the base string and leaves the finished header in the request; with an empty
    // token the oauth_token entry is left out altogether.
    const QString header = r.headers.value("Authorization");
    EXPECT_FALSE(header.contains("oauth_token"));
    // Header entries are in name order with encoded, quoted values, which puts oauth_signature
    // between the nonce and the method.
    EXPECT_TRUE(
        header.startsWith("OAuth oauth_callback=\"https%3A%2F%2Fwww.zorvane.net%2Fcb\", oauth_consumer_key=\"ck\", "
                          "oauth_nonce=\"nonce1\", oauth_signature=\""));
    EXPECT_TRUE(
        header.endsWith("oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", oauth_version=\"1.0\""));
    // The signature in the header is the one of the base string under that key.
    const QString sig = QString::fromLatin1(oauth::encode(oauth::signature(base, "cs%26secret&")));
    // The signature is percent-encoded in the header because Base64 can contain +, / and =.
    EXPECT_TRUE(header.contains("oauth_signature=\"" + sig + "\"")) << header.toStdString();
}

// The status field is added after signing, since sign() covers the form fields present when it is
// called. The checks look for status with an encoded = or & beside it, because the address itself
// contains "statuses".
TEST(OAuthSigner, StatusNeverEntersTheBaseStringOfAnUpload)
{
    HttpRequest r(QString("https://api.example.com/1.1/statuses/update_with_media.json"));
    const QString base = fixedSigner().sign("POST", r, {"ck", "cs", "tok", "toksecret"});
    r.formFields["status"] = "#zorvane hello";
    EXPECT_FALSE(base.contains("status%3D"));
    EXPECT_FALSE(base.contains("%26status"));
    EXPECT_FALSE(base.contains("zorvane"));
    EXPECT_TRUE(base.contains("oauth_token%3Dtok"));
}

// The counterpart of the upload: a field set before sign() is signed. "v 1" is encoded twice, to
// v%201 and then v%25201.
TEST(OAuthSigner, FormFieldsOfTheAccessTokenStepEnterTheSignature)
{
    HttpRequest r(QString("https://api.example.com/oauth/access_token"));
    r.formFields["oauth_verifier"] = "v 1";
    const QString base = fixedSigner().sign("POST", r, {"ck", "cs", "rt", "rts"});
    EXPECT_TRUE(base.contains("oauth_verifier%3Dv%25201"));
}

// Two draws in a row must differ, as a nonce distinguishes requests made within the same second.
TEST(OAuthSigner, NoncesComeFromTheRandomSourceAndDiffer)
{
    const QString a = oauth::randomNonce(), b = oauth::randomNonce();
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
}

}  // namespace
