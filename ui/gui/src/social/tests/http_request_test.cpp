// The request on its own: interruption, replies that are not JSON, the https rule.
#include "social_server.h"

#include <social/http_request.h>

#include <gtest/gtest.h>

#include <QThread>

using namespace social_testing;

namespace {

// The interruption is requested inside the thread before the transfer begins, so it is surely in
// place at the first report. An aborted transfer gives code -1 with a non-empty message in data.
TEST(HttpRequest, InterruptedThreadAbortsAtTheFirstProgressReport)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    HttpResponse got;
    QThread* t = QThread::create([&] {
        QThread::currentThread()->requestInterruption();
        HttpRequest r(server.base() + "/1.1/account/verify_credentials.json", server.services().transfer);
        got = r.get();
    });
    t->start();
    ASSERT_TRUE(t->wait(30000));
    delete t;
    EXPECT_EQ(got.code, -1);
    EXPECT_FALSE(got.data.isEmpty());
}

// An HTTP error status is still a reply: code and body come through, unlike the -1 of a failed
// transfer.
TEST(HttpRequest, RefusalsComeBackWithTheirStatusAndBody)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    HttpRequest r(server.base() + "/1.1/account/verify_credentials.json", server.services().transfer);
    const HttpResponse reply = r.get();
    EXPECT_EQ(reply.code, 401);
    EXPECT_EQ(reply.data, "{}");
}

TEST(HttpRequest, UntrustedServerAndPlainHttpGetNoReply)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    // Holds no CA file of the test, so the certificate check fails, while the second request has
    // that file but uses plain http.
    CurlSafety system;  // the system's authorities do not know the test's
    EXPECT_EQ(HttpRequest(server.base() + "/debug_token", system).get().code, -1);
    EXPECT_EQ(HttpRequest(QString("http://127.0.0.1:%1/debug_token").arg(server.port()), server.services().transfer)
                  .get()
                  .code,
              -1);
}

// Covers an empty body, plain text, an array, a bare string and a truncated object; nested objects
// come out as nested maps.
TEST(HttpRequest, BodiesThatAreNoJsonObjectGiveAnEmptyMap)
{
    for (const char* body : {"", "no json", "[1, 2]", "\"text\"", "{\"a\": "})
        EXPECT_TRUE((HttpResponse{200, body}.toVariantMap().isEmpty())) << body;
    EXPECT_EQ(
        HttpResponse({200, "{\"data\": {\"user_id\": \"42\"}}"}).toVariantMap().value("data").toMap().value("user_id"),
        "42");
}

// Key a comes first though b was given first. A space becomes %20, not the plus sign of web forms,
// and a literal plus becomes %2B; é is encoded as its two UTF-8 bytes.
TEST(HttpRequest, FormBodiesAreEncodedInKeyOrder)
{
    EXPECT_EQ(HttpRequest::encodeForm({{"b", "x y"}, {"a", "1&2=3+"}, {"c", "\xc3\xa9"}}),
              "a=1%262%3D3%2B&b=x%20y&c=%C3%A9");
    EXPECT_EQ(HttpRequest::encodeForm({}), "");
}

}  // namespace
