// libcurl is mapped only while a lease holds it, and stays mapped once a transfer may
// have left its resolver thread behind.
#include <tools/http_mng.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using zorvane::service::tools::curl_lease_t;
using zorvane::service::tools::http_mng_t;

bool curl_mapped()
{
    // Works only where /proc exists. If the file cannot be opened, the loop never runs and the
    // answer is false. The leading slash ties the match to a file name, and a version suffix such
    // as ".so.4" still matches.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl.so") != std::string::npos)
            return true;
    return false;
}

TEST(http_mng, maps_libcurl_only_while_leased)
{
    auto& mng = http_mng_t::instance();
    ASSERT_TRUE(mng.startup());
    EXPECT_FALSE(curl_mapped()) << "the service starts without libcurl";

    {
        // The scope ends every lease made inside it, so the check after the brace sees the state
        // with none left.
        std::string error;
        curl_lease_t a = mng.acquire(&error);
        ASSERT_TRUE(a) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_TRUE(curl_mapped());
        CURL* h = a->easy_init();
        ASSERT_NE(h, nullptr);
        // Setting options opens no connection, so nothing has to listen at this address.
        EXPECT_EQ(a->easy_setopt(h, CURLOPT_URL, "https://127.0.0.1/"), CURLE_OK);
        a->easy_cleanup(h);
        EXPECT_STREQ(a->easy_strerror(CURLE_OK), "No error");

        curl_lease_t b = mng.acquire();
        ASSERT_TRUE(b);
        curl_lease_t moved = std::move(a);
        EXPECT_FALSE(a);
        // Assigning an empty lease drops the first one, leaving b as the sole holder.
        moved = curl_lease_t();
        EXPECT_TRUE(curl_mapped()) << "the second lease still holds it";
    }
    EXPECT_FALSE(curl_mapped()) << "closed once the last lease ends";

    {
        curl_lease_t again = mng.acquire();
        ASSERT_TRUE(again) << "opens again for the next download";
        // Must stay the last step, since no check for an unmapped library can hold after it.
        again.keep_loaded();
    }
    EXPECT_TRUE(curl_mapped()) << "pinned after a transfer that may leave a thread inside it";
    mng.cleanup();
}

}  // namespace
