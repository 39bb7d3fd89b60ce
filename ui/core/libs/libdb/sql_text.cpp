#include <libdb/sql_text.h>

#include <array>
#include <utility>

namespace zorvane::libdb {

namespace {

// The texts this thread made last. A handful: the requests of one batch come
// in a few shapes, and a text built per request (values written into it)
// only pushes the oldest out.
struct recent_texts_t {
    static constexpr std::size_t slots = 8;

    ~recent_texts_t() { gone = true; }

    std::shared_ptr<const std::string> find(std::string_view text) const
    {
        for (const auto& held : texts) {
            if (held && held->size() == text.size() && std::string_view(*held) == text) {
                return held;
            }
        }
        return {};
    }

    void add(const std::shared_ptr<const std::string>& text)
    {
        texts[next] = text;
        next = (next + 1) % slots;
    }

    std::array<std::shared_ptr<const std::string>, slots> texts;
    std::size_t next = 0;
    // Set once the thread's copy is destroyed: a request made after that, from
    // a destructor running at exit, gets a text of its own.
    static thread_local bool gone;
};

thread_local bool recent_texts_t::gone = false;

recent_texts_t* recent()
{
    thread_local recent_texts_t texts;
    return recent_texts_t::gone ? nullptr : &texts;
}

// The thread's recent copy of `text`, or a new one made by `make`.
template <typename make_t>
std::shared_ptr<const std::string> share(std::string_view text, make_t make)
{
    if (text.empty()) {
        return {};
    }
    recent_texts_t* texts = recent();
    if (texts == nullptr) {
        return make();
    }
    if (auto held = texts->find(text)) {
        return held;
    }
    auto made = make();
    texts->add(made);
    return made;
}

}  // namespace

sql_text_t::sql_text_t(std::string_view text)
    : shared(share(text, [text] { return std::make_shared<const std::string>(text); }))
{}

sql_text_t::sql_text_t(std::string&& text)
    : shared(share(text, [&text] { return std::make_shared<const std::string>(std::move(text)); }))
{}

const std::string& sql_text_t::empty_text() noexcept
{
    static const std::string empty;
    return empty;
}

}  // namespace zorvane::libdb
