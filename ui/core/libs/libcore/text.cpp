/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and UTF-16 units to and from
 * little-endian bytes. The decoder moves the caller's index itself, past at least one byte a call,
 * so the conversion loops have no step of their own. Malformed text turns into U+FFFD instead of
 * failing the call.
 */
#include <libcore/text.h>
#include <libcore/utf16.h>

#include <cstdint>

namespace zorvane::libcore {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; malformed input (bad lead byte,
// missing continuation, overlong form, surrogate, beyond U+10FFFF) consumes the
// bytes examined so far and yields U+FFFD.
char32_t decode_utf8(const std::string& s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t cp;
    // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return replacement;
    }
    for (int k = 0; k < extra; ++k) {
        // The size test comes first, so a sequence cut off at the end is not read past it. A byte
        // that is no continuation stays unread: E2 41 gives U+FFFD, then 'A'.
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80)
            return replacement;
        // Six bits a byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || utf16::is_surrogate(cp))
        return replacement;
    return cp;
}

// Expects a code point up to U+10FFFF that is no surrogate; nothing is checked here, so the caller
// replaces surrogates first.
void encode_utf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string str_to_wstr(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        utf16::append(out, decode_utf8(text, i));
    }
    return out;
}

std::string wstr_to_str(const std::u16string& text)
{
    std::string out;
    // Exact for ASCII only; other text takes more bytes than units and the string grows.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = utf16::next(text, i);
        encode_utf8(utf16::is_surrogate(cp) ? replacement : cp, out);
    }
    return out;
}

std::string wstr_to_le_bytes(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xff));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string le_bytes_to_wstr(const std::string& bytes)
{
    // Halving rounds down, which keeps index 2 * i + 1 inside the input for an odd size too.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    // Cannot be npos, as a character to keep was found above. For " ab " b is 1 and e is 2, so two
    // characters are copied.
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace zorvane::libcore
