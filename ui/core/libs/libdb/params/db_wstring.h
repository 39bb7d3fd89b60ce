/*
 * Carries one UTF-16 text into a statement or out of a result column, keeping its own copy.
 */
#pragma once
#include <libdb/params/param.h>

#include <string>
#include <utility>

namespace zorvane::libdb::params {

// Wide text is the database's text (UTF-16); it is bound up to its first NUL.
class db_wstring_t : public param_t {
public:
    db_wstring_t() = default;
    explicit db_wstring_t(std::u16string v) : value(std::move(v)) {}

    void bind(set_visitor_t& visitor) override { visitor.set_wstring(value.c_str()); }
    void fetch(get_visitor_t& visitor) override
    {
        const char16_t* text = visitor.get_wstring(is_null);
        // Copied because the text is valid only until the next row; old content is replaced, and
        // null gives an empty string.
        value.assign(text != nullptr ? text : u"");
    }
    virtual void set_value(const std::u16string& v)
    {
        if (&v != &value) {
            value = v;
        }
    }
    virtual void move_value(std::u16string& v)
    {
        // Moving a string onto itself could lose its content.
        if (&v != &value) {
            value = std::move(v);
        }
    }
    virtual const std::u16string& get_value() const { return value; }

    std::u16string value;
};

}  // namespace zorvane::libdb::params
