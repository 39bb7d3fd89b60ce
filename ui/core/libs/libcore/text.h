#pragma once
// Conversions between narrow text (UTF-8) and wide text (UTF-16), upper-casing, and the
// trim of the line-based files read from the system.
#include <string>
#include <string_view>

namespace zorvane::libcore {

// UTF-8 to UTF-16. The whole input is converted, embedded zero bytes included;
// a malformed sequence becomes U+FFFD.
std::u16string str_to_wstr(const std::string& text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string wstr_to_str(const std::u16string& text);

// Wide text as the bytes that messages, records and hashes carry: UTF-16LE, two bytes a
// unit, no terminator, whatever the host's byte order. An odd last byte is dropped.
std::string wstr_to_le_bytes(const std::u16string& text);
std::u16string le_bytes_to_wstr(const std::string& bytes);

// Full Unicode upper-case mapping ("stra\u00dfe" becomes "STRASSE"), the same in every locale,
// so that keys built from it do not change with the system's language. Code points
// without an upper case, and unpaired surrogates, are kept.
std::u16string to_upper(const std::u16string& text);

// `s` without the spaces, tabs and carriage returns at either end.
std::string trim(std::string_view s);

}  // namespace zorvane::libcore
