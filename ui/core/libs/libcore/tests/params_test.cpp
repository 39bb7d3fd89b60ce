/*
 * Binds named parameters to variables and moves their values to and from a storage that keeps text
 * in a map. The list hands its parameters to the storage in list order, and each one reads or
 * writes the variable it points at. Policies check or replace a value, and an adapter turns wide
 * text into narrow text on the way.
 */
#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>
#include <libcore/settings/storage.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace zorvane::libcore::settings;
namespace policies = params::policies;
namespace adapters = params::adapters;

// Records which keys are asked for and answers from a map of texts.
class recording_storage_t : public storage_t {
public:
    std::map<std::string, std::string> values;
    // Keys in the order they were asked for, whether or not a value was found.
    std::vector<std::string> asked;

    void put_string(const std::string& k, const std::string& v) override { values[k] = v; }
    void put_uint64(const std::string& k, std::uint64_t v) override { values[k] = std::to_string(v); }
    void put_uint(const std::string& k, std::uint32_t v) override { values[k] = std::to_string(v); }
    void put_ushort(const std::string& k, std::uint16_t v) override { values[k] = std::to_string(v); }
    void put_bool(const std::string& k, bool v) override { values[k] = v ? "true" : "false"; }

    // The typed getters below all end up here, so a read of any type records its key exactly once.
    std::string get_string(const std::string& k, const std::string& d) override
    {
        asked.push_back(k);
        auto it = values.find(k);
        return it == values.end() ? d : it->second;
    }
    std::uint64_t get_uint64(const std::string& k, std::uint64_t d) override
    {
        // An empty text stands for "not stored", so a key stored with an empty value also yields
        // the default. Other text must start with a number, or std::stoull throws.
        auto s = get_string(k, "");
        return s.empty() ? d : std::stoull(s);
    }
    std::uint32_t get_uint(const std::string& k, std::uint32_t d) override
    {
        return static_cast<std::uint32_t>(get_uint64(k, d));
    }
    std::uint16_t get_ushort(const std::string& k, std::uint16_t d) override
    {
        // Keeps the low 16 bits: a stored 65537 would read as 1.
        return static_cast<std::uint16_t>(get_uint64(k, d));
    }
    bool get_bool(const std::string& k, bool d) override
    {
        auto s = get_string(k, "");
        return s.empty() ? d : s == "true";
    }
};

TEST(params_cont, names_differing_in_case_replace_in_place)
{
    std::uint32_t a = 0, b = 0, c = 0;
    params_cont_t list;
    list.add(param_value_t<std::uint32_t>("Alpha", &a, 1));
    list.add(param_value_t<std::uint32_t>("beta", &b, 2));
    // Takes the slot of "Alpha" along with its own spelling, variable and default, so "beta" stays
    // second and the read order does not change.
    list.add(param_value_t<std::uint32_t>("alpha", &c, 3));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.params[0]->name, "alpha");
    EXPECT_EQ(list.params[1]->name, "beta");
    EXPECT_EQ(list.find("ALPHA"), list.params.begin());

    recording_storage_t s;
    s.read_params(list);
    EXPECT_EQ(s.asked, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(a, 0u) << "the replaced parameter's member is not touched";
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(b, 2u);
}

TEST(params_cont, remove_find_clear)
{
    bool f = false;
    params_cont_t list;
    EXPECT_TRUE(list.empty());
    list.add(param_value_t<bool>("flag", &f, true));
    EXPECT_FALSE(list.remove("unknown"));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.find("unknown"), list.end());
    // Removal ignores case, as adding and finding do, and the result tells whether anything was
    // removed.
    EXPECT_TRUE(list.remove("FLAG"));
    EXPECT_TRUE(list.empty());
    list.add(param_value_t<bool>("flag", &f, true));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(params_cont, copies_point_at_the_same_member)
{
    std::string text;
    param_value_t<std::string> p("text", &text, "d");
    params_cont_t list;
    // The list holds no value of its own: reading writes through the pointer into text, and
    // writing takes what text holds at that moment. The variable must therefore outlive the list's
    // use of it.
    list.add(p);
    recording_storage_t s;
    s.values["text"] = "from storage";
    s.read_params(list);
    EXPECT_EQ(text, "from storage");
    text = "changed";
    s.write_params(list);
    EXPECT_EQ(s.values["text"], "changed");
}

TEST(param_value, port_policy_replaces_zero_by_default)
{
    struct case_t {
        const char* name;
        std::uint16_t port;
        bool valid;
        std::uint16_t after;
    } cases[] = {
        {"zero_takes_default", 0, false, 26887},
        {"port_kept", 7007, true, 7007},
        {"max_kept", 65535, true, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port = c.port;
        param_value_t<std::uint16_t, policies::port_policy_t<std::uint16_t>> p("port", &port, 26887);
        // False means that the value was not acceptable and has been replaced: 0 becomes 26887,
        // while 7007 and 65535 pass unchanged.
        EXPECT_EQ(p.validate(), c.valid);
        EXPECT_EQ(port, c.after);
    }
    std::string path;
    // This policy accepts the path as it is and does not put the default "x" in its place.
    param_value_t<std::string, policies::path_policy_t<std::string>> pp("p", &path, "x");
    EXPECT_TRUE(pp.validate());
    EXPECT_EQ(path, "");
}

TEST(param_value, wide_text_travels_as_narrow_text)
{
    std::u16string db;
    param_value_t<std::u16string, policies::path_policy_t<std::u16string>,
                  adapters::str_to_wstr_adapter_t<std::u16string>>
        p("db", &db, u"défaut.db");
    recording_storage_t s;
    p.load(s);
    EXPECT_EQ(db, u"défaut.db") << "the default goes through the narrow form and back";
    // Narrow text is UTF-8. The four bytes from \xF0 become one character of two UTF-16 units, and
    // \xFF, which cannot occur in UTF-8, becomes U+FFFD instead of failing the load.
    s.values["db"] = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xFF";
    p.load(s);
    EXPECT_EQ(db, u"été 😀 \uFFFD");
    db = u"Zürich";
    p.save(s);
    EXPECT_EQ(s.values["db"], "Z\xC3\xBCrich");
}

}  // namespace
