#pragma once
// For tests: a PipeWire daemon of the test's own, in a private runtime folder
// (<root>/u/pipewire-0), with one null audio source "Test Microphone", and a recording
// client linked to it as a session manager would link it. Waits are bounded and end on
// the awaited answer.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorvane::libplatform::hardware::testing {

inline bool have_program(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts argv with XDG_RUNTIME_DIR set, output to /dev/null (or stdout to `out_fd`).
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& runtime_dir, int out_fd = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        ::unsetenv("PULSE_SERVER");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(out_fd >= 0 ? out_fd : null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs argv to its end (at most 5 s); its exit code, or -1.
inline int run(const std::vector<std::string>& argv, const std::string& runtime_dir)
{
    const pid_t pid = spawn(argv, runtime_dir);
    if (pid < 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The id of the node named `name` in pw-dump's answer; empty when there is none.
inline std::string node_id(const std::string& name, const std::string& runtime_dir)
{
    int p[2];
    if (::pipe(p) != 0)
        return {};
    const pid_t pid = spawn({"pw-dump"}, runtime_dir, p[1]);
    ::close(p[1]);
    std::string out;
    char buf[4096];
    pollfd pf{p[0], POLLIN, 0};
    while (::poll(&pf, 1, 5000) == 1) {
        const ssize_t n = ::read(p[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Objects begin with their "id"; find the node object that names itself so.
    const std::string id_key = "\"id\": ";
    for (std::size_t at = out.find(id_key); at != std::string::npos;) {
        const std::size_t next = out.find(id_key, at + 1);
        const std::string obj = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (obj.find("\"PipeWire:Interface:Node\"") != std::string::npos &&
            obj.find("\"node.name\": \"" + name + "\"") != std::string::npos)
            return std::to_string(std::strtoul(obj.c_str() + id_key.size(), nullptr, 10));
        at = next;
    }
    return {};
}

inline void end(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Polls `done` every 20 ms for at most `seconds`.
template <typename F>
bool wait_until(F done, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class private_pipewire_t {
public:
    static bool available()
    {
        return have_program("pipewire") && have_program("pw-record") && have_program("pw-link") &&
               have_program("pw-cli");
    }
    static bool pulse_available()
    {
        return have_program("pipewire-pulse") && have_program("parecord") && have_program("pw-dump");
    }

    private_pipewire_t()
    {
        char tmpl[] = "/tmp/zvpipewireXXXXXX";
        root = ::mkdtemp(tmpl);
        runtime = root + "/u";
        ::mkdir(runtime.c_str(), 0700);
        conf = root + "/pipewire.conf";
        std::ofstream(conf) << R"(context.properties = { core.daemon = true core.name = pipewire-0 log.level = 1 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-access }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
]
context.objects = [
  { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = zv-test-mic
      node.description = "Test Microphone" media.class = Audio/Source audio.position = [ MONO ] object.linger = true
      adapter.auto-port-config = { mode = dsp monitor = true control = false position = preserve } } }
]
)";
    }
    ~private_pipewire_t()
    {
        end(recorder);
        end(pulse);
        end(daemon);
        std::system(("rm -rf '" + root + "'").c_str());
    }

    bool start()
    {
        daemon = spawn({"pipewire", "-c", conf}, runtime);
        return wait_until([&] {
            struct stat st {};
            return ::stat((runtime + "/pipewire-0").c_str(), &st) == 0;
        });
    }

    // pw-record on the test source, given ports and linked (no session manager runs).
    bool record()
    {
        recorder = spawn({"pw-record", "--target", "zv-test-mic", root + "/out.wav"}, runtime);
        const std::string port_config =
            R"({ "direction": "Input", "mode": "dsp", "monitor": false, "control": false, "format": { "mediaType": "audio", )"
            R"("mediaSubtype": "raw", "format": "F32P", "rate": 48000, "channels": 1, "position": [ "MONO" ] } })";
        // The stream's ports come with its port configuration, once its node is there.
        return wait_until([&] {
            run({"pw-cli", "set-param", "pw-record", "PortConfig", port_config}, runtime);
            return run({"pw-link", "zv-test-mic:monitor_MONO", "pw-record:input_MONO"}, runtime) == 0;
        });
    }

    // pipewire-pulse on the daemon, and parecord (a PulseAudio program) on the test
    // source through it, linked.
    bool record_through_pulse()
    {
        pulse = spawn({"pipewire-pulse"}, runtime);
        if (!wait_until([&] {
                struct stat st {};
                return ::stat((runtime + "/pulse/native").c_str(), &st) == 0;
            }))
            return false;
        recorder =
            spawn({"parecord", "--client-name=zvrelayed", "--device=zv-test-mic", "--channels=1", root + "/out.raw"},
                  runtime);
        const std::string port_config =
            R"({ "direction": "Input", "mode": "dsp", "monitor": false, "control": false, "format": { "mediaType": "audio", )"
            R"("mediaSubtype": "raw", "format": "F32P", "rate": 48000, "channels": 1, "position": [ "MONO" ] } })";
        // Its client bears the same name as its node: the node is given by id.
        return wait_until([&] {
            const std::string id = node_id("zvrelayed", runtime);
            if (id.empty())
                return false;
            run({"pw-cli", "set-param", id, "PortConfig", port_config}, runtime);
            return run({"pw-link", "zv-test-mic:monitor_MONO", "zvrelayed:input_MONO"}, runtime) == 0;
        });
    }

    void stop_recording()
    {
        end(recorder);
        recorder = -1;
    }

    std::string root, runtime, conf;
    pid_t daemon = -1;
    pid_t recorder = -1;
    pid_t pulse = -1;
};

}  // namespace zorvane::libplatform::hardware::testing
