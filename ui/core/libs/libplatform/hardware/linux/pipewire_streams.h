#pragma once
// The capture streams of every user session's PipeWire: which client's stream is linked
// to an audio or video source node. PulseAudio programs appear here too, through
// pipewire-pulse. Connections, their waits and their teardown live on a thread of this
// class; readers only copy what the connections last heard.
#include <libplatform/hardware/capture.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvane::libplatform::hardware {

struct pw_capture_node_t {
    capture_kind_e kind = capture_kind_e::microphone;
    std::string node;  // "pipewire:<socket>:<node.name>"
    std::string display_name;
};

struct pw_stream_use_t {
    capture_kind_e kind = capture_kind_e::microphone;
    std::string node;
    std::uint64_t pid = 0;
};

class pipewire_streams_t {
public:
    static constexpr std::uint64_t answer_ms = 2000;  // a connection's registry must come by then
    static constexpr std::uint64_t rescan_ms = 2000;  // new sessions' sockets
    static constexpr std::uint64_t silent_retry_ms = 30000;

    explicit pipewire_streams_t(std::string root);
    ~pipewire_streams_t();
    pipewire_streams_t(const pipewire_streams_t&) = delete;
    pipewire_streams_t& operator=(const pipewire_streams_t&) = delete;

    void start();
    // Asks the thread to close every connection and end; does not wait for it.
    void stop();
    // The source nodes and linked streams of the servers that answered, and those
    // servers' own process ids.
    void snapshot(std::vector<pw_capture_node_t>& nodes, std::vector<pw_stream_use_t>& uses,
                  std::set<std::uint64_t>& daemons);
    std::uint64_t generation();
    std::vector<sound_server_t> servers();

private:
    struct impl_t;
    std::unique_ptr<impl_t> d;
};

}  // namespace zorvane::libplatform::hardware
