/*
 * Prepares a folder from which a recorder program can run as another user, and turns the text file
 * it leaves there into maps a test can compare. A test makes a recorder_dir_t, checks ok, launches
 * `program` with that folder as its working folder, and passes the folder and the child's pid to
 * wait_for_record. The pid in the file name keeps the records of several launches apart. The
 * folder and all records go when the recorder_dir_t does, so they must be read before that.
 */
#pragma once
// What the recorder stand-in wrote about its start, read back for tests.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::logins::testing {

struct record_t {
    bool found = false;
    std::map<std::string, std::string> values;  // uid, euid, gid, egid, groups, cwd, fds
    std::vector<std::string> args;
    std::map<std::string, std::string> env;

    // Splits a comma-separated value into a set, so order and repeats do not matter: "0,1,2" gives
    // {"0", "1", "2"}. A missing key gives an empty set, just as an empty value does.
    std::set<std::string> list(const std::string& key) const
    {
        std::set<std::string> out;
        const auto it = values.find(key);
        if (it == values.end())
            return out;
        std::stringstream in(it->second);
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty())
                out.insert(item);
        return out;
    }
};

// A file that cannot be opened gives found == false, which sets it apart from a record that is
// merely empty.
inline record_t read_record(const std::string& file)
{
    record_t r;
    std::ifstream in(file);
    if (!in)
        return r;
    r.found = true;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits the line. "env=DISPLAY=:3" gives key "env" and value
        // "DISPLAY=:3", which is split once more below into the name and ":3".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "arg") {
            // Arguments repeat the same key, so they are collected in file order, which keeps
            // argv's order.
            r.args.push_back(value);
        } else if (key == "env") {
            const auto e = value.find('=');
            // Without a '=' the whole text is the name and the value is empty: substr(0, npos)
            // takes everything.
            r.env[value.substr(0, e)] = e == std::string::npos ? "" : value.substr(e + 1);
        } else {
            r.values[key] = value;
        }
    }
    return r;
}

// The recorder writes its file as soon as it runs; this waits for it in real time.
inline record_t wait_for_record(const std::string& dir, int pid, int timeout_ms = 5000)
{
    const std::string file = dir + "/record-" + std::to_string(pid) + ".txt";
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (std::filesystem::exists(file))
            return read_record(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The time ran out: found is false, and callers must check it before they use at() on the
    // maps.
    return {};
}

// A world-writable folder with a copy of the recorder that every user can run.
class recorder_dir_t {
public:
    explicit recorder_dir_t(const std::string& recorder_source)
    {
        std::string tmpl = "/tmp/zv_logins_XXXXXX";
        // mkdtemp replaces the X's inside the string itself. On failure `dir` stays empty, so the
        // destructor removes nothing.
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        namespace fs = std::filesystem;
        // mkdtemp makes the folder for its owner only, so it is opened for the launched user to
        // write its record. The sticky bit keeps users from deleting each other's files.
        fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
        program = dir + "/recorder";
        std::error_code ec;
        fs::copy_file(recorder_source, program, ec);
        if (ec)
            return;
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        // Set last, so every early return leaves it false.
        ok = true;
    }
    ~recorder_dir_t()
    {
        if (!dir.empty()) {
            // With an error code the removal reports failure without throwing, as a destructor
            // must not let an exception out.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    recorder_dir_t(const recorder_dir_t&) = delete;
    recorder_dir_t& operator=(const recorder_dir_t&) = delete;

    bool ok = false;
    std::string dir;
    std::string program;
};

}  // namespace zorvane::libplatform::logins::testing
