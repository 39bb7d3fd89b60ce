// A stand-in for a helper program: writes what it was started with (user, groups,
// environment, signal mask and dispositions, capabilities and confinement, open-file
// limit, descriptors, folder, whether a restricted call goes through) to
// "<last argument>.report", then exits with 0. With "--answer" first, it writes "answer"
// to descriptor 3 before anything else.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (std::string(argv[1]) == "--answer" && ::write(3, "answer", 6) != 6)
        return 3;
    std::ofstream out(std::string(argv[argc - 1]) + ".report");
    out << "uid=" << ::getuid() << " euid=" << ::geteuid() << "\n";
    out << "gid=" << ::getgid() << " egid=" << ::getegid() << "\n";
    std::vector<gid_t> groups(256);
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    out << "groups=";
    for (int i = 0; i < n; ++i)
        out << (i ? "," : "") << groups[static_cast<std::size_t>(i)];
    out << "\n";
    for (char** e = environ; *e; ++e)
        out << "env=" << *e << "\n";
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            for (const char* key : {"SigBlk:", "SigIgn:", "CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:",
                                    "NoNewPrivs:", "Seccomp:"})
                if (line.rfind(key, 0) == 0)
                    out << line << "\n";
    }
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    out << "nofile=" << nofile.rlim_cur << "\n";
    out << "fds=";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        bool first = true;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' || std::stoi(e->d_name) == own)
                continue;
            out << (first ? "" : ",") << e->d_name;
            first = false;
        }
        ::closedir(d);
    }
    out << "\n";
    // A call the confinement refuses, harmless otherwise (unsharing nothing).
    out << "unshare=" << (::syscall(SYS_unshare, 0) == 0 ? 0 : errno) << "\n";
    char cwd[4096];
    out << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    return 0;
}
