// The SQL text of requests: read as a string whatever it was made from, one
// copy for the requests of a shape made on one thread.
#include <libdb/request.h>
#include <libdb/sql_text.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libdb;

const char* const insert_text = "INSERT OR REPLACE INTO traffic_data_1sec (timestamp, block) VALUES (?, ?);";

TEST(sql_text, reads_as_the_text_it_was_made_from)
{
    // A string of its own for the moved_string case, since the move may leave it empty.
    std::string moved(insert_text);
    const struct {
        const char* name;
        sql_text_t text;
        std::string expected;
    } cases[] = {
        {"literal", sql_text_t(insert_text), insert_text},
        {"string", sql_text_t(std::string(insert_text)), insert_text},
        {"moved_string", sql_text_t(std::move(moved)), insert_text},
        {"view", sql_text_t(std::string_view(insert_text, 6)), "INSERT"},
        {"short", sql_text_t("SELECT 1"), "SELECT 1"},
        {"embedded_nul", sql_text_t(std::string("SELECT 1\0 x", 11)), std::string("SELECT 1\0 x", 11)},
        {"empty", sql_text_t(""), ""},
        {"null_pointer", sql_text_t(static_cast<const char*>(nullptr)), ""},
        {"default", sql_text_t(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Binding to a string reference goes through the implicit conversion that callers of the
        // text rely on.
        const std::string& read = c.text;
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(c.text.size(), c.expected.size());
        EXPECT_EQ(c.text.empty(), c.expected.empty());
        // Built from pointer and length, so the embedded_nul case compares 11 characters: 8 of
        // "SELECT 1", the NUL, a space and the x.
        EXPECT_EQ(std::string(c.text.data(), c.text.size()), c.expected);
        // This comparison stops at the first NUL, so for embedded_nul it covers just "SELECT 1";
        // the check above covers the rest.
        EXPECT_STREQ(c.text.c_str(), c.expected.c_str());
        EXPECT_TRUE(c.text == c.expected);
        EXPECT_TRUE(c.expected == c.text);
        EXPECT_TRUE(c.text == sql_text_t(c.expected));
        EXPECT_FALSE(c.text == c.expected + " ");
        std::ostringstream out;
        out << c.text;
        EXPECT_EQ(out.str(), c.expected);
        // An empty text has no copy behind it and a null address, whether it came from "", a null
        // pointer or the default constructor.
        EXPECT_EQ(c.text.address() == nullptr, c.expected.empty());
    }
}

TEST(sql_text, requests_of_one_shape_made_on_a_thread_share_one_copy)
{
    std::vector<std::shared_ptr<request_t>> batch;
    for (int i = 0; i < 100; ++i) {
        // As the traffic storage writes it: the text put together per row.
        batch.push_back(std::make_shared<request_t>(std::string("INSERT OR REPLACE INTO ") + "traffic_data_1sec" +
                                                    " (timestamp, block) VALUES (?, ?);"));
        batch.push_back(std::make_shared<request_t>(insert_text));
    }
    for (const auto& r : batch) {
        EXPECT_EQ(r->sql, insert_text);
        // Equal addresses prove sharing, which equal contents alone would not: 200 requests, half
        // from a built string and half from the literal, point at one copy.
        EXPECT_EQ(r->sql.address(), batch.front()->sql.address());
    }

    // A text made on another thread is equal, and a copy of its own.
    sql_text_t other;
    // The join orders the write to other before the reads below, and the text has to outlive the
    // thread that made it.
    std::thread([&] { other = sql_text_t(insert_text); }).join();
    EXPECT_EQ(other, batch.front()->sql);
    EXPECT_NE(other.address(), batch.front()->sql.address());
}

TEST(sql_text, texts_pushed_out_by_many_others_stay_whole)
{
    const sql_text_t first(insert_text);
    std::vector<sql_text_t> others;
    // A hundred distinct texts follow the first one, enough to crowd it out of a small per-thread
    // store. The checks compare contents and not addresses, so they hold whether or not the second
    // copy is shared with the first.
    for (int i = 0; i < 100; ++i) {
        others.emplace_back("SELECT " + std::to_string(i) + " FROM traffic_data_1sec;");
    }
    const sql_text_t again(insert_text);
    EXPECT_EQ(first, insert_text);
    EXPECT_EQ(again, first);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(others[static_cast<std::size_t>(i)], "SELECT " + std::to_string(i) + " FROM traffic_data_1sec;");
    }
}

TEST(sql_text, set_query_and_reset_change_only_the_request_they_are_called_on)
{
    request_t a(insert_text);
    request_t b(insert_text);
    b.set_query("SELECT 2");
    EXPECT_EQ(a.sql, insert_text);
    EXPECT_EQ(b.sql, "SELECT 2");
    // Setting the query from another request's text shares that copy instead of making a new one.
    b.set_query(a.sql);
    EXPECT_EQ(b.sql.address(), a.sql.address());
    // The copy is shared at this point, so a reset that cleared the characters in place would
    // empty b as well.
    a.reset();
    EXPECT_TRUE(a.sql.empty());
    EXPECT_EQ(b.sql, insert_text);
    a.sql = std::string("DELETE FROM t;");
    EXPECT_EQ(a.sql, "DELETE FROM t;");
}

}  // namespace
