#pragma once
// For tests: a PipeWire daemon of the test's own, in a private runtime folder
// (<root>/u/pipewire-0), with one null audio source "Test Microphone", and a recording
// client linked to it as a session manager would link it. Waits are bounded and end on
// the awaited answer.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorvane::libplatform::devices::testing {

inline bool have_program(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts argv with XDG_RUNTIME_DIR set, output to /dev/null.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& runtime_dir)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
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
    static bool available() { return have_program("pipewire") && have_program("pw-record") && have_program("pw-link"); }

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

    void stop_recording()
    {
        end(recorder);
        recorder = -1;
    }

    std::string root, runtime, conf;
    pid_t daemon = -1;
    pid_t recorder = -1;
};

}  // namespace zorvane::libplatform::devices::testing
