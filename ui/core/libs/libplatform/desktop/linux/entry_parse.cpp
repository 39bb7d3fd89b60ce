/*
 * Turns the text of a desktop entry into a name and a program, or refuses it. parse_entry collects
 * the keys of the one group that counts, checks the name, and splits the Exec value with
 * exec_words. It then skips a leading env and accepts the program only if nothing but options and
 * field codes follow it. Values are kept raw until they are used, because Name needs one round of
 * unescaping and Exec a second one inside quotes. Results are written only on success.
 */
#include <libplatform/desktop/linux/entry_parse.h>

#include <libcore/text.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace zorvane::libplatform::desktop::linux_entries {

namespace {

constexpr std::size_t max_name_bytes = 200;

// Shells and the like run a command line, not a program of their own.
bool runs_a_line(const std::string& program)
{
    static const char* const shells[] = {"sh", "bash", "dash", "zsh", "ksh", "csh", "tcsh", "fish", "busybox"};
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so a bare "sh" is kept whole
    // while "/bin/bash" becomes "bash".
    const std::string base = program.substr(program.rfind('/') + 1);
    return std::find_if(std::begin(shells), std::end(shells), [&](const char* s) { return base == s; }) !=
           std::end(shells);
}

bool is_field_code(const std::string& w) { return w.size() == 2 && w[0] == '%'; }

// Accepts well-formed UTF-8 without ASCII control characters. The first byte tells how many bytes
// follow (n) and gives the top bits of the code point; each following byte adds six more. For C3
// A9, n is 1 and cp starts as 3, then becomes 3 * 64 + 0x29 = 0xE9.
bool valid_utf8_text(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;  // no control characters in a name
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            // The text ends in the middle of a character.
            if (i + k >= s.size())
                return false;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The least code point that needs n following bytes. This turns away overlong forms: C0 AF
        // decodes to 0x2F, which is below 0x80 and belongs in one byte. Surrogates and values past
        // 0x10FFFF are no characters either.
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// The general escapes of a string value (\s \n \t \r \\).
std::string unescape(const std::string& v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char e = v[++i];
        switch (e) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // An unknown escape keeps its backslash, because in an Exec value it may belong to the
            // quoting that exec_words undoes next.
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

}  // namespace

bool exec_words(const std::string& value, std::vector<std::string>& out)
{
    const std::string v = unescape(value);
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') {
            // Marks a word even if the quotes hold nothing, so "" gives an empty word. Quoted and
            // bare parts that touch are joined: a"b c"d is the single word ab cd.
            in_word = true;
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not end the argument.
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                word += v[i];
            }
            if (i >= v.size())
                return false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(std::move(word));
            // A moved-from string has no defined content, so it is cleared before the next word is
            // gathered.
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        word += c;
    }
    if (in_word)
        words.push_back(std::move(word));
    out = std::move(words);
    return true;
}

bool parse_entry(const std::string& text, parsed_entry_t& out)
{
    std::string name, exec, type;
    bool hidden = false, seen_group = false, in_group = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = libcore::trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (seen_group && in_group)
                break;  // only the first group counts
            // Groups before [Desktop Entry] are skipped, and the next group after it ends the
            // reading, so an action's Name or Exec cannot replace the main one.
            in_group = line == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = libcore::trim(line.substr(0, eq));
        const std::string value = libcore::trim(line.substr(eq + 1));
        // Keys are compared whole, so "Name[de]" is not taken for "Name". When a key comes twice
        // the later value wins, except that hidden, once set, stays set.
        if (key == "Name")
            name = value;
        else if (key == "Exec")
            exec = value;
        else if (key == "Type")
            type = value;
        else if (key == "Hidden" || key == "NoDisplay")
            hidden = hidden || value == "true";  // deleted, or never in a menu: not a name anyone sees
    }
    // Unescaped before the checks, so a written \n becomes a real line break and is refused as a
    // control character.
    name = unescape(name);
    if (!seen_group || hidden || (!type.empty() && type != "Application") || name.empty() ||
        name.size() > max_name_bytes || !valid_utf8_text(name) || exec.empty())
        return false;
    std::vector<std::string> words;
    if (!exec_words(exec, words) || words.empty())
        return false;
    std::size_t at = 0;
    // "env NAME=VALUE … program": the program is after the settings.
    if (words[0] == "env" || words[0] == "/usr/bin/env") {
        // For "env GDK_BACKEND=x11 /usr/bin/app %U" this stops at index 2, the program. An env
        // with only settings runs nothing that could be named.
        for (at = 1; at < words.size() && (words[at].find('=') != std::string::npos || words[at][0] == '-'); ++at) {}
        if (at == words.size())
            return false;
    }
    const std::string& program = words[at];
    if (program.empty() || is_field_code(program) || runs_a_line(program))
        return false;
    // "libreoffice --writer %U" passes, as it has only an option and a field code. "python3
    // /usr/share/s/s.py" does not: the entry's name belongs to the script, and python3 would carry
    // it for every script it runs.
    for (std::size_t k = at + 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (!w.empty() && w[0] != '-' && !is_field_code(w))
            return false;  // it runs what it is given
    }
    out.name = std::move(name);
    out.program = program;
    return true;
}

}  // namespace zorvane::libplatform::desktop::linux_entries
