// The inotify watch on a real temporary folder: what each way of changing a file reports.
#include <libplatform/watch/watch.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zorvane::libplatform::watch {
namespace {

struct temp_dir_t {
    temp_dir_t()
    {
        char tmpl[] = "/tmp/zvwatchXXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        path = ::mkdtemp(tmpl);
    }
    ~temp_dir_t()
    {
        // rmdir removes an empty folder only: a test that leaves a file under a new name must add
        // that name here.
        for (const char* n : {"hosts", "hosts.tmp", "other", "hosts.old"})
            ::unlink((path + "/" + n).c_str());
        ::rmdir(path.c_str());
    }
    void write(const std::string& name, const std::string& text) const
    {
        // The temporary stream closes at the end of this statement, so the events for the write
        // and the close are queued before the method returns.
        std::ofstream(path + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Looks for one matching entry and ignores the rest, because a single action can report several.
// Creating "other" gives created for the new name and then written for its content and its
// closing.
bool has(const std::vector<change_t>& changes, const std::string& name, change_e what)
{
    for (const auto& c : changes)
        if (c.name == name && c.what == what)
            return true;
    return false;
}

TEST(inotify_watch, each_way_of_changing_a_file_is_reported_under_its_name)
{
    struct case_t {
        const char* name;
        void (*act)(const temp_dir_t&);
        change_e expected;
        const char* file;
    };
    const case_t cases[] = {
        {"written in place", [](const temp_dir_t& d) { d.write("hosts", "127.0.0.1 x\n"); }, change_e::written,
         "hosts"},
        {"created", [](const temp_dir_t& d) { d.write("other", "a"); }, change_e::created, "other"},
        {"replaced by rename",
         [](const temp_dir_t& d) {
             // The temporary file brings entries of its own under "hosts.tmp", ending with
             // moved_out; the case checks the moved_in that the rename reports for "hosts".
             d.write("hosts.tmp", "new");
             ::rename(d.at("hosts.tmp").c_str(), d.at("hosts").c_str());
         },
         change_e::moved_in, "hosts"},
        {"deleted", [](const temp_dir_t& d) { ::unlink(d.at("hosts").c_str()); }, change_e::removed, "hosts"},
        {"renamed away", [](const temp_dir_t& d) { ::rename(d.at("hosts").c_str(), d.at("hosts.old").c_str()); },
         change_e::moved_out, "hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir_t dir;
        // Made before the watch starts, so its creation is not reported and the cases that
        // rewrite, delete or rename "hosts" find it there.
        dir.write("hosts", "old");
        auto w = make_folder_watch();
        libplatform::error_t error;
        ASSERT_TRUE(w->start(dir.path, error)) << error.text();
        c.act(dir);
        std::vector<change_t> got;
        // No wait is needed after the action: inotify queues an event as part of the file
        // operation that causes it.
        ASSERT_TRUE(w->read_changes(got, error)) << error.text();
        EXPECT_TRUE(has(got, c.file, c.expected));
    }
}

TEST(inotify_watch, nothing_pending_reads_empty_without_waiting_and_a_removed_folder_ends_the_watch)
{
    temp_dir_t dir;
    auto w = make_folder_watch();
    libplatform::error_t error;
    ASSERT_TRUE(w->start(dir.path, error));
    std::vector<change_t> got;
    // An empty queue is a success with nothing appended, unlike a lost watch, which returns false.
    EXPECT_TRUE(w->read_changes(got, error));
    EXPECT_TRUE(got.empty());

    ::rmdir(dir.path.c_str());
    // Removing the folder queues an event about the folder itself, which makes this read fail and
    // close the descriptor.
    EXPECT_FALSE(w->read_changes(got, error));
    EXPECT_FALSE(w->watching());
    // The folder back: a new start watches it again.
    ASSERT_EQ(::mkdir(dir.path.c_str(), 0700), 0);
    ASSERT_TRUE(w->start(dir.path, error)) << error.text();
    dir.write("hosts", "x");
    // read_changes appends, so entries from earlier reads would otherwise stay in the list.
    got.clear();
    ASSERT_TRUE(w->read_changes(got, error));
    EXPECT_TRUE(has(got, "hosts", change_e::created));
}

TEST(inotify_watch, a_missing_folder_or_a_file_is_refused)
{
    temp_dir_t dir;
    dir.write("hosts", "x");
    auto w = make_folder_watch();
    libplatform::error_t error;
    // The descriptor opens without trouble here; it is adding the watch that fails, hence the step
    // and ENOENT checked below.
    EXPECT_FALSE(w->start(dir.path + "/missing", error));
    EXPECT_EQ(error.what, "inotify_add_watch");
    EXPECT_EQ(error.code, ENOENT);
    // "hosts" exists but is a regular file, and the watch is asked for with IN_ONLYDIR.
    EXPECT_FALSE(w->start(dir.at("hosts"), error));
    EXPECT_FALSE(w->watching());
}

}  // namespace
}  // namespace zorvane::libplatform::watch
