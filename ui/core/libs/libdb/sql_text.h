#pragma once
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace zorvane::libdb {

// The SQL text of a request, read as a const std::string. Requests of one
// shape share one immutable copy: a text made on the same thread a little
// before is not copied again, so a batch of rows holds its text once, and the
// statement cache knows it by its address.
class sql_text_t {
public:
    sql_text_t() noexcept = default;
    sql_text_t(const char* text) : sql_text_t(std::string_view(text != nullptr ? text : "")) {}
    sql_text_t(const std::string& text) : sql_text_t(std::string_view(text)) {}
    sql_text_t(std::string&& text);
    explicit sql_text_t(std::string_view text);

    sql_text_t& operator=(const char* text) { return *this = sql_text_t(text); }
    sql_text_t& operator=(const std::string& text) { return *this = sql_text_t(text); }
    sql_text_t& operator=(std::string&& text) { return *this = sql_text_t(std::move(text)); }

    const std::string& str() const noexcept { return shared ? *shared : empty_text(); }
    operator const std::string&() const noexcept { return str(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    std::size_t size() const noexcept { return shared ? shared->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    void clear() noexcept { shared.reset(); }

    // The one copy behind this text; equal addresses hold equal texts for as
    // long as one of them is held. Null for the empty text.
    const std::string* address() const noexcept { return shared.get(); }

    friend bool operator==(const sql_text_t& a, const sql_text_t& b) noexcept
    {
        return a.shared == b.shared || a.str() == b.str();
    }
    friend bool operator==(const sql_text_t& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const sql_text_t& a, const char* b) noexcept { return b != nullptr && a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const sql_text_t& text) { return out << text.str(); }

private:
    static const std::string& empty_text() noexcept;

    std::shared_ptr<const std::string> shared;
};

}  // namespace zorvane::libdb
