#include <tools/locale_mng.h>

#include <boost/locale.hpp>

namespace zorvane::service::tools {

locale_mng_t& locale_mng_t::instance()
{
    static locale_mng_t mng;
    return mng;
}

bool locale_mng_t::startup()
{
    boost::locale::generator gen;
    // Case conversion and the character set are all the service asks of its locale;
    // collation, formatting and calendars would load some 3 MiB of ICU data unused.
    gen.categories(boost::locale::convert_facet | boost::locale::information_facet | boost::locale::codepage_facet);
    locale = gen("");
    return true;
}

std::u16string locale_mng_t::to_upper(const std::u16string& text) const
{
    // Boost.Locale converts case on wchar_t text; UTF-16 goes there and back.
    const std::wstring wide = boost::locale::conv::utf_to_utf<wchar_t>(text);
    if (!std::has_facet<boost::locale::converter<wchar_t>>(locale)) {
        std::wstring upper = wide;
        for (auto& c : upper)
            c = std::toupper(c, std::locale::classic());
        return boost::locale::conv::utf_to_utf<char16_t>(upper);
    }
    return boost::locale::conv::utf_to_utf<char16_t>(boost::locale::to_upper(wide, locale));
}

}  // namespace zorvane::service::tools
