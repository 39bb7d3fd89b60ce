#pragma once
// Cameras and microphones and the processes that hold them open: the device nodes of
// video capture (video4linux nodes that can capture) and of sound capture (ALSA capture
// PCM nodes), and one walk of every process's open files to find their users. Where a
// sound server (PipeWire, and PulseAudio clients through it) holds the device, its
// capture streams name the programs behind it.
#include <libplatform/error.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::hardware {

enum class capture_kind_e { camera, microphone };

struct capture_device_t {
    std::string node;          // the device node's path
    std::string display_name;  // the card's name as the driver gives it
};

struct capture_use_t {
    std::uint64_t pid = 0;
    std::string node;
};

// One user session's PipeWire, as the source last saw it.
struct sound_server_t {
    std::string socket;
    std::uint64_t pid = 0;  // the daemon, from the socket's peer credentials
    bool answered = false;  // its registry arrived: its streams are trusted
    bool silent = false;    // it accepted and did not answer in time
};

class capture_source_t {
public:
    virtual ~capture_source_t() = default;
    // The present devices of one kind. False when they cannot be listed.
    virtual bool list(capture_kind_e kind, std::vector<capture_device_t>& out, error_t& error) = 0;
    // Every (process, node) pair where the process has one of `nodes` open, each once.
    // False when the process table cannot be read.
    virtual bool find_users(const std::vector<std::string>& nodes, std::vector<capture_use_t>& out, error_t& error) = 0;
    // Starts background work (asking the sound servers) ahead of the first list, so
    // that list already holds their answer; list and find_users start it too.
    virtual void start() {}
    // Stops any background work; the next start, list or find_users starts it again.
    virtual void stop() {}
    // Changes whenever the devices that `list` would give may have changed without a
    // kernel device event (a sound server's capture node came or went).
    virtual std::uint64_t generation() { return 0; }
    virtual std::vector<sound_server_t> sound_servers() { return {}; }
};

struct capture_options_t {
    // When set, these (path, name) pairs stand in for the machine's nodes of that kind,
    // as on a machine without a camera whose test holds a file open instead.
    std::vector<std::pair<std::string, std::string>> camera_nodes;
    std::vector<std::pair<std::string, std::string>> microphone_nodes;
    std::string dev_root = "/dev";
    std::string proc_root = "/proc";
    // Each <root>/<uid>/pipewire-0 is a session's PipeWire; empty: none is asked.
    std::string pipewire_root = "/run/user";
};

std::shared_ptr<capture_source_t> make_system_capture_source(capture_options_t options = {});

}  // namespace zorvane::libplatform::hardware
