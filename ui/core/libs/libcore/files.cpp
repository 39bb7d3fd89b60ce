/*
 * Reads and writes whole files, reporting failure by the return value alone.
 */
#include <libcore/files.h>

#include <fstream>

namespace zorvane::libcore {

bool read_file(const std::string& path, std::string& out, std::ios::openmode mode)
{
    std::ifstream f(path, mode | std::ios::in);
    if (!f.is_open())
        return false;
    std::string data;
    char buf[65536];
    // The last, shorter block makes read fail yet still counts its bytes, so gcount keeps it from
    // being lost.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(f.gcount()));
        if (f.eof())
            break;
    }
    if (f.bad())
        return false;
    // Assigned only on success, so out keeps its old content after a failure.
    out = std::move(data);
    return true;
}

bool write_file(const std::string& path, const std::string& data, std::ios::openmode mode)
{
    std::ofstream f(path, mode | std::ios::out);
    if (!f.is_open())
        return false;
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write error shows only in the check after it.
    f.close();
    return !f.fail();
}

}  // namespace zorvane::libcore
