/*
 * Checks, without a database, how a request stores its parameters and replays them. add_param puts
 * values into the request, and bind hands them in order to a visitor; the two binders here write
 * each call down as text, one with lengths and one with contents. Expected lists of such texts
 * then show what a statement would receive, also after copying, moving, clearing and refilling.
 * Separate tests cover the single parameter types when emptied or assigned to themselves.
 */
#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>
#include <libdb/params/db_null.h>
#include <libdb/params/db_string.h>
#include <libdb/params/db_wstring.h>
#include <libdb/request.h>

#include <memory>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zorvane::libdb;

// Writes down every bind as text.
class recording_binder_t : public params::set_visitor_t {
public:
    void set_int(std::int32_t v) override { calls.push_back("int " + std::to_string(v)); }
    void set_int64(std::int64_t v) override { calls.push_back("int64 " + std::to_string(v)); }
    // Only a pointer arrives, without a length, so the text ends at its first NUL and the size
    // noted here is counted up to there.
    void set_wstring(const char16_t* text) override
    {
        calls.push_back("wstring " + std::to_string(std::u16string(text).size()));
    }
    void set_blob(const void* data, std::int32_t length) override
    {
        // Keeps a null pointer apart from a length of zero: "blob null" and "blob 0" are different
        // binds.
        calls.push_back(data == nullptr ? "blob null" : "blob " + std::to_string(length));
    }
    void set_null() override { calls.push_back("null"); }

    std::vector<std::string> calls;
};

class counting_response_t : public response_t {
public:
    void on_complete() override { ++completed; }
    int completed = 0;
};

TEST(request, binds_parameters_in_the_order_they_were_added)
{
    request_t request("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
    request.add_param(std::int32_t{-5});
    // 2 to the power 40, too large for 32 bits, so a narrowed value would show in the text.
    request.add_param(std::int64_t{1} << 40);
    // A narrow string is bound as bytes with its length, so all 4 arrive, including the NUL.
    request.add_param(std::string("ab\0c", 4));
    // Also 4 units long, but bound as wide text and therefore cut at the NUL: "wstring 2".
    request.add_param(std::u16string(u"xy\0z", 4));
    request.add_param(std::vector<std::uint8_t>{});
    // Without an argument it adds a null.
    request.add_param();
    recording_binder_t binder;
    request.bind(binder);
    const std::vector<std::string> expected{"int -5",    "int64 1099511627776", "blob 4",
                                            "wstring 2", "blob null",           "null"};
    EXPECT_EQ(binder.calls, expected);

    recording_binder_t none;
    request_t("SELECT 1").bind(none);
    EXPECT_TRUE(none.calls.empty());
}

TEST(request, reset_empties_text_and_parameters_but_keeps_response_and_kind)
{
    request_t request("SELECT ?");
    request.is_query = true;
    request.response = std::make_shared<counting_response_t>();
    request.add_param(std::int32_t{1});
    // Clears only the text and the parameters; is_query and the response stay, so a reused request
    // keeps its role and its listener.
    request.reset();
    EXPECT_TRUE(request.sql.empty());
    EXPECT_TRUE(request.params.empty());
    EXPECT_TRUE(request.is_query);
    EXPECT_NE(request.response, nullptr);

    request.set_query("SELECT 2");
    // Passes the request its own text. Clearing sql before copying the argument would lose it.
    request.set_query(request.sql);
    EXPECT_EQ(request.sql, "SELECT 2");
}

TEST(params, blob_binds_null_only_for_a_vector_that_never_held_storage)
{
    params::db_blob_t never;
    params::db_blob_t emptied(std::vector<std::uint8_t>{1, 2});
    // clear() keeps the vector's storage, so its data pointer stays non-null and it binds as an
    // empty blob. The vector that never held anything has a null pointer.
    emptied.value.clear();
    recording_binder_t binder;
    never.bind(binder);
    emptied.bind(binder);
    EXPECT_EQ(binder.calls, (std::vector<std::string>{"blob null", "blob 0"}));
}

TEST(request, moved_in_values_bind_as_their_copies_would)
{
    std::vector<std::uint8_t> emptied{1, 2};
    // Emptied but still owning storage. Added to a request it binds as null, unlike the same
    // vector in a db_blob_t above.
    emptied.clear();
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string narrow("ab");
    std::u16string wide(u"xyz");
    // The copies have to be taken first, as the moves below may drain the sources.
    request_t copied("?");
    copied.add_param(emptied);
    copied.add_param(bytes);
    copied.add_param(narrow);
    copied.add_param(wide);
    request_t moved("?");
    moved.add_param(std::move(emptied));
    moved.add_param(std::move(bytes));
    moved.add_param(std::move(narrow));
    moved.add_param(std::move(wide));

    recording_binder_t from_copies;
    copied.bind(from_copies);
    recording_binder_t from_moves;
    moved.bind(from_moves);
    EXPECT_EQ(from_copies.calls, (std::vector<std::string>{"blob null", "blob 3", "blob 2", "wstring 3"}));
    EXPECT_EQ(from_moves.calls, from_copies.calls);
}

// Writes down every bind with its content.
class content_binder_t : public params::set_visitor_t {
public:
    void set_int(std::int32_t v) override { calls.push_back("int " + std::to_string(v)); }
    void set_int64(std::int64_t v) override { calls.push_back("int64 " + std::to_string(v)); }
    void set_wstring(const char16_t* text) override
    {
        std::string narrow;
        for (const char16_t* c = text; *c != 0; ++c) {
            // Narrowing each unit is enough for the plain ASCII text used here; anything beyond it
            // would be mangled.
            narrow.push_back(static_cast<char>(*c));
        }
        calls.push_back("wstring " + narrow);
    }
    void set_blob(const void* data, std::int32_t length) override
    {
        // Built from pointer and length, because blob bytes carry no terminating NUL.
        calls.push_back(data == nullptr
                            ? "blob null"
                            : "blob " + std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)));
    }
    void set_null() override { calls.push_back("null"); }

    std::vector<std::string> calls;
};

// Rows short enough to stay inside the request, every length of text across
// the point where they no longer fit, and rows far past it, with every kind of
// value among them.
TEST(request, values_of_every_size_bind_their_content_from_copies_and_moves_too)
{
    // Lengths in elements, so wide counts char16_t units of two bytes each.
    struct case_t {
        std::size_t text, wide, bytes;
    };
    std::vector<case_t> cases{{0, 0, 0}, {3, 2, 5}, {1000, 700, 3000}};
    // Tries every text length up to twice the inline room. The switch to spilled storage is thus
    // crossed wherever the other values of the row happen to push it.
    for (std::size_t n = 0; n <= 2 * params::values_t::inline_bytes; ++n) {
        cases.push_back({n, 1, 1});
    }
    // Set by the loop and checked after it, so the test fails if the cases ever stop reaching one
    // of the two ways of storing.
    bool inline_seen = false;
    bool spilled_seen = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.text) + " " + std::to_string(c.wide) + " " + std::to_string(c.bytes));
        const std::string text(c.text, 't');
        const std::u16string wide(c.wide, u'w');
        const std::vector<std::uint8_t> bytes(c.bytes, 'b');
        // Held by pointer so it can be destroyed before its copy and its moved-to twin are bound.
        auto original = std::make_unique<request_t>("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
        original->add_param(std::int32_t{-7});
        original->add_param(text);
        original->add_param(wide);
        original->add_param();
        original->add_param(bytes);
        original->add_param(std::int64_t{-1} << 40);
        (original->params.spilled_bytes() == nullptr ? inline_seen : spilled_seen) = true;

        // An empty string still binds as a blob with a non-null pointer, giving "blob " with
        // nothing after it, while an empty vector binds as null.
        const std::vector<std::string> expected{"int -7",
                                                "blob " + text,
                                                "wstring " + std::string(c.wide, 'w'),
                                                "null",
                                                c.bytes == 0 ? "blob null" : "blob " + std::string(c.bytes, 'b'),
                                                "int64 -1099511627776"};
        content_binder_t from_original;
        original->bind(from_original);
        EXPECT_EQ(from_original.calls, expected);

        // Copies and moves carry the bytes along; nothing points into the request they left.
        request_t copy(*original);
        // Must follow the copy, since the original's values cannot be relied on once it has been
        // moved from.
        request_t moved(std::move(*original));
        // Frees the original, so a copy that still pointed into it would be reading released
        // memory in the binds below.
        original.reset();
        content_binder_t from_copy;
        copy.bind(from_copy);
        EXPECT_EQ(from_copy.calls, expected);
        content_binder_t from_moved;
        moved.bind(from_moved);
        EXPECT_EQ(from_moved.calls, expected);

        // Emptied and filled again, as a derived request does before it binds.
        moved.params.clear();
        EXPECT_TRUE(moved.params.empty());
        moved.add_param(std::string("again"));
        content_binder_t refilled;
        moved.bind(refilled);
        // Exactly one bind: nothing of the six earlier values may come back after clear(), whether
        // they were inline or spilled.
        EXPECT_EQ(refilled.calls, std::vector<std::string>{"blob again"});
    }
    EXPECT_TRUE(inline_seen);
    EXPECT_TRUE(spilled_seen);
}

TEST(params, self_assignment_keeps_the_value)
{
    params::db_string_t s(std::string("abc"));
    // Source and target are the same object. A standard string or vector moved onto itself may be
    // left with any content, so move_value has to notice this case.
    s.set_value(s.value);
    s.move_value(s.value);
    EXPECT_EQ(s.get_value(), "abc");
    params::db_wstring_t w(u"abc");
    w.move_value(w.value);
    EXPECT_EQ(w.get_value(), u"abc");
    params::db_blob_t b(std::vector<std::uint8_t>{1});
    b.move_value(b.value);
    EXPECT_EQ(b.get_value(), std::vector<std::uint8_t>{1});
}

}  // namespace
