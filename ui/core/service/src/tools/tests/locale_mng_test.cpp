/*
 * Checks the upper-casing that data_typer.cpp builds its application keys with, using a table of
 * UTF-16 inputs and expected results.
 */
#include <tools/locale_mng.h>

#include <gtest/gtest.h>

namespace tools = zorvane::service::tools;

namespace {

TEST(locale_mng, upper_cases_in_the_service_locale)
{
    auto& locale = tools::locale_mng_t::instance();
    ASSERT_TRUE(locale.startup());
    struct {
        const char* what;
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {"ascii_key", u"tool.exe|Acme Ltd", u"TOOL.EXE|ACME LTD"},
        {"latin_accents", u"caf\u00e9 m\u00fcller", u"CAF\u00c9 M\u00dcLLER"},
        {"cyrillic", u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418\u0412\u0415\u0422"},
        {"astral_kept", u"a\U0001F600b", u"A\U0001F600B"},
        {"full_mapping_sharp_s", u"stra\u00dfe", u"STRASSE"},
        {"empty", u"", u""},
    };
    // The sharp s case grows from six code units to seven, so the result may be longer than its
    // input.
    for (const auto& c : cases) {
        const std::u16string arg = c.in;
        EXPECT_EQ(locale.to_upper(arg), c.out) << c.what;
        // The argument must come back unchanged.
        EXPECT_EQ(arg, c.in) << c.what;
    }
}

}  // namespace
