/*
 * Turns the text of a desktop entry into a program name and an icon name, and checks icon bytes
 * for a 16 by 16 PNG header. Parsing goes line by line into a local entry, which reaches the
 * caller only once it has both an icon and a program. Nothing here touches the disk.
 */
#include <libplatform/package/linux/desktop_entry.h>

#include <libcore/text.h>

#include <cstdint>
#include <sstream>

namespace zorvane::libplatform::package::linux_dpkg {

using libcore::trim;

namespace {

// The program of an Exec line: its first word, double quotes and backslash escapes
// inside them undone.
std::string first_word(const std::string& exec)
{
    std::string out;
    std::size_t i = 0;
    if (!exec.empty() && exec[0] == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            out += exec[i];
        }
        // A missing closing quote yields an empty program. With a closed one, "/opt/my app/run" %U
        // gives /opt/my app/run.
        return i < exec.size() ? out : std::string();
    }
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i)
        out += exec[i];
    return out;
}

// Big-endian; needs four bytes from `at`. The casts through unsigned char keep bytes of 0x80 and
// above from being sign-extended into the higher bits.
std::uint32_t be32(const std::string& b, std::size_t at)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

bool parse_desktop_entry(const std::string& text, desktop_entry_t& out)
{
    desktop_entry_t entry;
    bool in_group = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Another group's header switches reading off, so the Exec of a later group cannot
            // replace the main one.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "Exec")
            entry.exec_program = first_word(value);
        else if (key == "TryExec")
            entry.try_exec = value;
        else if (key == "Icon")
            entry.icon = value;
    }
    if (entry.icon.empty() || (entry.exec_program.empty() && entry.try_exec.empty()))
        return false;
    out = std::move(entry);
    return true;
}

bool is_png_16(const std::string& bytes)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (bytes.size() < 24 || bytes.compare(0, 8, signature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    // The size check above covers the last byte read here, at offset 23.
    return be32(bytes, 16) == 16 && be32(bytes, 20) == 16;
}

}  // namespace zorvane::libplatform::package::linux_dpkg
