/*
 * Lists cameras and microphones from two places, the nodes PipeWire publishes and the kernel's
 * device nodes, and finds the processes that use them. PipeWire nodes carry a "pipewire:" prefix,
 * which keeps the two kinds apart when a caller hands them back to find_users. Uses of the first
 * kind come from the sound server's streams, those of the second from a walk over every process's
 * descriptors in /proc. Both list and find_users start the PipeWire worker, so no call order is
 * needed, but its nodes appear only once a server has answered.
 */
#include <libplatform/hardware/capture.h>
#include <libplatform/hardware/linux/pipewire_streams.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace zorvane::libplatform::hardware {

namespace {

// Tells the process and descriptor entries of /proc from the rest, such as "self" or "..". An
// empty string is no number.
bool all_digits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// A video4linux node that can capture, with the card's name.
bool camera_name(const std::string& node, std::string& name)
{
    // O_NONBLOCK keeps the open from waiting on the driver; O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // `capabilities` describes the whole physical device, `device_caps` this node alone. A
    // webcam's metadata node would pass as a camera by the first, so the second is used whenever
    // the driver says it is filled in.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
        return false;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    name.assign(reinterpret_cast<const char*>(cap.card),
                ::strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
    return true;
}

// "pcmC0D0c": the name line of its /proc/asound info.
std::string microphone_name(const std::string& proc_root, const std::string& file)
{
    unsigned card = 0, dev = 0;
    // For "pcmC1D0c" card is 1 and dev is 0, and the file read below is asound/card1/pcm0c/info.
    // When the name does not parse, or the info has no name line, the file name itself serves as
    // the display name.
    if (std::sscanf(file.c_str(), "pcmC%uD%uc", &card, &dev) != 2)
        return file;
    std::ifstream in(proc_root + "/asound/card" + std::to_string(card) + "/pcm" + std::to_string(dev) + "c/info");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("name: ", 0) == 0)
            return line.substr(6);
    return file;
}

class capture_nodes_t : public capture_source_t {
public:
    explicit capture_nodes_t(capture_options_t o) : opt(std::move(o))
    {
        // With an empty root there is no PipeWire object at all, so every method that uses it
        // tests the pointer first.
        if (!opt.pipewire_root.empty())
            pipewire = std::make_unique<pipewire_streams_t>(opt.pipewire_root);
    }

    bool list(capture_kind_e kind, std::vector<capture_device_t>& out, error_t& error) override
    {
        if (pipewire) {
            pipewire->start();
            std::vector<pw_capture_node_t> nodes;
            std::vector<pw_stream_use_t> uses;
            std::set<std::uint64_t> daemons;
            pipewire->snapshot(nodes, uses, daemons);
            for (auto& n : nodes)
                if (n.kind == kind)
                    out.push_back({std::move(n.node), std::move(n.display_name)});
        }
        // The kernel's nodes follow PipeWire's in `out`. When this step fails, the PipeWire nodes
        // added above are still there beside the false result.
        return list_nodes(kind, out, error);
    }

    void start() override
    {
        if (pipewire)
            pipewire->start();
    }

    void stop() override
    {
        if (pipewire)
            pipewire->stop();
    }

    std::uint64_t generation() override { return pipewire ? pipewire->generation() : 0; }

    std::vector<sound_server_t> sound_servers() override
    {
        return pipewire ? pipewire->servers() : std::vector<sound_server_t>{};
    }

    // A sound server that answered holds the device for its streams' programs: its own
    // open device nodes are credited to them, through their streams, instead.
    bool find_users(const std::vector<std::string>& nodes, std::vector<capture_use_t>& out, error_t& error) override
    {
        std::set<std::uint64_t> daemons;
        std::vector<std::string> files;
        // Only real paths go to the /proc walk: a "pipewire:" name is no file, so no descriptor
        // could ever link to it.
        for (const auto& n : nodes)
            if (n.rfind("pipewire:", 0) != 0)
                files.push_back(n);
        if (pipewire) {
            pipewire->start();
            std::vector<pw_capture_node_t> pw_nodes;
            std::vector<pw_stream_use_t> uses;
            pipewire->snapshot(pw_nodes, uses, daemons);
            // Built from all of `nodes`, but only the "pipewire:" ones can match, since each
            // stream use names its node with that prefix.
            const std::set<std::string> wanted(nodes.begin(), nodes.end());
            for (auto& u : uses)
                if (wanted.count(u.node))
                    out.push_back({u.pid, std::move(u.node)});
        }
        std::vector<capture_use_t> held;
        if (!walk(files, held, error))
            return false;
        // `daemons` holds only servers that answered. One that did not answer is therefore still
        // reported as the user of the device it holds, so the use does not vanish.
        for (auto& u : held)
            if (!daemons.count(u.pid))
                out.push_back(std::move(u));
        return true;
    }

private:
    bool list_nodes(capture_kind_e kind, std::vector<capture_device_t>& out, error_t& error)
    {
        const auto& stand_ins = kind == capture_kind_e::camera ? opt.camera_nodes : opt.microphone_nodes;
        if (!stand_ins.empty()) {
            for (const auto& [path, name] : stand_ins)
                out.push_back({path, name});
            return true;
        }
        const std::string dir = kind == capture_kind_e::camera ? opt.dev_root : opt.dev_root + "/snd";
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            // No sound or video nodes at all is a machine without such devices.
            if (errno == ENOENT)
                return true;
            error = {"opendir " + dir, errno};
            return false;
        }
        // readdir promises no order; the set gives the same one each time. It sorts as text, so
        // "video10" comes before "video2".
        std::set<std::string> names;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // Sound nodes end in 'c' for capture and 'p' for playback: "pcmC0D0c" is kept and
            // "pcmC0D0p" is not. Video nodes do not tell by name, so camera_name asks each one
            // further down.
            if (kind == capture_kind_e::camera ? n.rfind("video", 0) == 0
                                               : (n.rfind("pcmC", 0) == 0 && !n.empty() && n.back() == 'c'))
                names.insert(n);
        }
        ::closedir(d);
        for (const auto& n : names) {
            capture_device_t dev{dir, {}};
            dev.node.append("/").append(n);
            if (kind == capture_kind_e::camera) {
                if (!camera_name(dev.node, dev.display_name))
                    continue;
            } else {
                dev.display_name = microphone_name(opt.proc_root, n);
            }
            out.push_back(std::move(dev));
        }
        return true;
    }

    // One readlink per open descriptor; readlink of /proc/PID/fd never waits on the file.
    bool walk(const std::vector<std::string>& nodes, std::vector<capture_use_t>& out, error_t& error)
    {
        // Without a real path to look for, /proc is not opened, so an unreadable process table is
        // no failure then.
        if (nodes.empty())
            return true;
        const std::set<std::string> wanted(nodes.begin(), nodes.end());
        DIR* proc = ::opendir(opt.proc_root.c_str());
        if (!proc) {
            error = {"opendir " + opt.proc_root, errno};
            return false;
        }
        // A process may hold one node through several descriptors; the set keeps each (process,
        // node) pair once, ordered by process id.
        std::set<std::pair<std::uint64_t, std::string>> found;
        while (dirent* p = ::readdir(proc)) {
            if (!all_digits(p->d_name))
                continue;
            const std::string fd_dir = opt.proc_root + "/" + p->d_name + "/fd";
            DIR* fds = ::opendir(fd_dir.c_str());
            if (!fds)
                continue;  // gone, or not ours to read
            while (dirent* f = ::readdir(fds)) {
                if (!all_digits(f->d_name))
                    continue;
                char target[4096];
                // One byte is held back because readlink writes no terminating zero; it is added
                // below. A descriptor closed since readdir gives -1 and is skipped.
                const ssize_t n = ::readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof(target) - 1);
                if (n <= 0)
                    continue;
                target[n] = '\0';
                if (wanted.count(target))
                    found.emplace(std::strtoull(p->d_name, nullptr, 10), target);
            }
            ::closedir(fds);
        }
        ::closedir(proc);
        for (const auto& [pid, node] : found)
            out.push_back({pid, node});
        return true;
    }

    capture_options_t opt;
    std::unique_ptr<pipewire_streams_t> pipewire;
};

}  // namespace

std::shared_ptr<capture_source_t> make_system_capture_source(capture_options_t options)
{
    return std::make_shared<capture_nodes_t>(std::move(options));
}

}  // namespace zorvane::libplatform::hardware
