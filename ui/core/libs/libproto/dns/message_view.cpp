/*
 * Turns a view's decoded names into dotted text or label lists, empties the view between messages
 * and compares names in wire form, length bytes included.
 */
#include <libproto/dns/message_view.h>

namespace zorvane::libproto::dns {

std::string message_view_t::text(const name_ref_t& n) const
{
    std::string out;
    text(n, out);
    return out;
}

void message_view_t::text(const name_ref_t& n, std::string& out) const
{
    const std::string_view w = wire(n);
    out.clear();
    if (w.empty())
        return;
    // The same bytes with the first length byte dropped and every other one a dot.
    out.assign(w.data() + 1, w.size() - 1);
    // Here out[i] is w[i + 1], and lengths are read from w, which the dots leave intact: for 3 www
    // 2 ab the dot lands at 3, then `at` becomes 6, the size, and the loop ends.
    for (std::size_t at = std::uint8_t(w[0]); at < out.size(); at += 1u + std::uint8_t(w[at + 1]))
        out[at] = '.';
}

void message_view_t::name_info(const name_ref_t& n, name_info_t& out) const
{
    const std::string_view w = wire(n);
    if (w.empty())
        return;
    std::size_t count = 0;
    for (std::size_t at = 0; at < w.size(); at += 1u + std::uint8_t(w[at]))
        ++count;
    out.labels.reserve(out.labels.size() + count);
    out.name.reserve(out.name.size() + w.size());
    for (std::size_t at = 0; at < w.size(); at += 1u + std::uint8_t(w[at])) {
        const std::string_view label = w.substr(at + 1, std::uint8_t(w[at]));
        out.labels.emplace_back(label);
        // Looks at the whole output, so a name appended to earlier text is also set off by a dot.
        if (!out.name.empty())
            out.name.push_back('.');
        out.name.append(label);
    }
}

void message_view_t::clear()
{
    header.clear();
    questions.clear();
    answers.clear();
    data_ = nullptr;
    length_ = 0;
    names_.clear();
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto fold = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch; };
    // Length bytes take part, so a.bc and ab.c differ though both are 5 bytes long.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace zorvane::libproto::dns
