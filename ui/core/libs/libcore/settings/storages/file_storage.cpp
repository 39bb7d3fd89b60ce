/*
 * Holds settings as a tree of texts and converts them to and from ini text. Loading replaces the
 * whole tree, the gets and puts work on the tree in memory alone, and nothing reaches the disk
 * until a save. Numbers and booleans are parsed strictly on each get, and text that does not fit
 * the type yields the caller's default.
 */
#include <libcore/settings/storages/file_storage.h>

#include <libcore/files.h>

#include <boost/property_tree/ini_parser.hpp>

#include <cctype>
#include <limits>
#include <optional>
#include <sstream>

namespace zorvane::libcore::settings::storages {
namespace {

namespace pt = boost::property_tree;

// isspace is undefined for negative values, which a plain char from 0x80 up can have, hence the
// cast.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A decimal number that uses the whole text (surrounding white space allowed).
// A sign is refused: "-1" is out of range for an unsigned value, not its maximum.
std::optional<std::uint64_t> parse_unsigned(const std::string& text, std::uint64_t max)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    // One '+' is passed over, so "+5" reads as 5; "-1" stops at the '-' without a digit and is
    // refused below.
    if (i < text.size() && text[i] == '+')
        ++i;
    const std::size_t digits_from = i;
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so `v` never passes `max` or wraps. With max 65535 and v 6553,
        // a next digit 5 passes (limit 6553) and 6 is refused (limit 6552).
        if (v > (max - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    // Empty text, blanks alone or a lone '+' hold no number.
    if (i == digits_from)
        return std::nullopt;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (i != text.size())
        return std::nullopt;
    return v;
}

template <typename T>
T get_number(const pt::ptree& tree, const std::string& key, T def)
{
    const auto text = tree.get_optional<std::string>(key);
    if (!text)
        return def;
    // The type's own maximum is the limit, so the cast below cannot lose bits: "65536" read as a
    // 16-bit value gives the default.
    const auto v = parse_unsigned(*text, std::numeric_limits<T>::max());
    return v ? static_cast<T>(*v) : def;
}

constexpr char utf8_bom[] = "\xEF\xBB\xBF";

}  // namespace

bool file_storage_t::load(const std::string& file_path)
{
    if (file_path.empty())
        return false;
    std::string text;
    if (!read_file(file_path, text, std::ios::in | std::ios::binary))
        return false;
    // Editors save a byte-order mark; it is not part of the first key.
    if (text.compare(0, 3, utf8_bom) == 0)
        text.erase(0, 3);
    std::istringstream in(text);
    // Parsed into a separate tree and swapped in only on success, so a bad file leaves the current
    // values alone.
    pt::ptree parsed;
    try {
        pt::ini_parser::read_ini(in, parsed);
    } catch (const pt::ptree_error&) {
        return false;
    }
    tree.swap(parsed);
    return true;
}

bool file_storage_t::save(const std::string& file_path)
{
    // Remembered before writing, so after a failed write save() can be called again without a
    // path. Loading does not set it.
    path = file_path;
    return save();
}

bool file_storage_t::save()
{
    if (path.empty())
        return false;
    // Built in memory first: opening the file truncates it, and a tree that ini text cannot hold,
    // such as one with a key "a.b.c", must fail before that.
    std::ostringstream out;
    try {
        pt::ini_parser::write_ini(out, tree);
    } catch (const pt::ptree_error&) {
        return false;
    }
    return write_file(path, out.str(), std::ios::out | std::ios::trunc | std::ios::binary);
}

void file_storage_t::put_string(const std::string& key, const std::string& value) { tree.put(key, value); }

void file_storage_t::put_uint64(const std::string& key, std::uint64_t value) { tree.put(key, std::to_string(value)); }

void file_storage_t::put_uint(const std::string& key, std::uint32_t value) { tree.put(key, std::to_string(value)); }

void file_storage_t::put_ushort(const std::string& key, std::uint16_t value) { tree.put(key, std::to_string(value)); }

void file_storage_t::put_bool(const std::string& key, bool value)
{
    // Written as words that get_bool accepts back.
    tree.put(key, std::string(value ? "true" : "false"));
}

std::string file_storage_t::get_string(const std::string& key, const std::string& def)
{
    // A key that is present with an empty value gives the empty text, not the default.
    return tree.get<std::string>(key, def);
}

std::uint64_t file_storage_t::get_uint64(const std::string& key, std::uint64_t def)
{
    return get_number<std::uint64_t>(tree, key, def);
}

std::uint32_t file_storage_t::get_uint(const std::string& key, std::uint32_t def)
{
    return get_number<std::uint32_t>(tree, key, def);
}

std::uint16_t file_storage_t::get_ushort(const std::string& key, std::uint16_t def)
{
    return get_number<std::uint16_t>(tree, key, def);
}

bool file_storage_t::get_bool(const std::string& key, bool def)
{
    const auto text = tree.get_optional<std::string>(key);
    if (!text)
        return def;
    // Only the trailing blanks are cut, and case counts: "True" or "yes" gives the default.
    std::string t = *text;
    while (!t.empty() && is_blank(t.back()))
        t.pop_back();
    if (t == "1" || t == "true")
        return true;
    if (t == "0" || t == "false")
        return false;
    return def;
}

}  // namespace zorvane::libcore::settings::storages
