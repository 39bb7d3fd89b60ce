// Stand-in for a program started as a user: writes what it was started with (ids,
// groups, arguments, environment, folder, open descriptors) to record-<pid>.txt in
// its working folder, then waits to be ended unless RECORDER_EXIT is set.
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    const std::string name = "record-" + std::to_string(getpid()) + ".txt";
    const std::string tmp = name + ".tmp";
    // Before the record is opened, which takes a descriptor of its own.
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* ent = readdir(d)) {
            if (ent->d_name[0] == '.' || atoi(ent->d_name) == own)
                continue;
            fds += (fds.empty() ? "" : ",") + std::string(ent->d_name);
        }
        closedir(d);
    }
    {
        std::ofstream out(tmp);
        out << "uid=" << getuid() << "\neuid=" << geteuid() << "\ngid=" << getgid() << "\negid=" << getegid() << "\n";
        std::vector<gid_t> groups(256);
        const int n = getgroups(int(groups.size()), groups.data());
        out << "groups=";
        for (int i = 0; i < n; ++i)
            out << (i ? "," : "") << groups[i];
        out << "\n";
        for (int i = 0; i < argc; ++i)
            out << "arg=" << argv[i] << "\n";
        for (char** e = environ; *e; ++e)
            out << "env=" << *e << "\n";
        char cwd[4096] = {};
        if (getcwd(cwd, sizeof cwd))
            out << "cwd=" << cwd << "\n";
        out << "fds=" << fds;
        out << "\n";
        if (!out)
            return 2;
    }
    if (rename(tmp.c_str(), name.c_str()) != 0)
        return 3;
    if (getenv("RECORDER_EXIT"))
        return 0;
    for (;;)
        pause();
}
