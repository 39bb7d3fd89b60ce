#pragma once
// Test helpers: a proxy signed in on a recording sink, messages fed as the
// bytes a service would send, and packed blocks built by the service's packer.
#include "data_proxy.h"
#include "message_sink.h"

#include <libpkt/proto/network/network.pb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wire {

struct Host {
    std::string addr;  // "10.0.0.1" or "2001:db8::1"
    std::uint32_t type = 3;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};
struct App {
    std::uint32_t id;
    std::vector<Host> hosts;
};

std::string block32(const std::vector<App>& apps);
std::string block64(const std::vector<App>& apps);

struct Signed {
    std::shared_ptr<CRecordingSink> sink = std::make_shared<CRecordingSink>();
    std::unique_ptr<CDataProxy> proxy = std::make_unique<CDataProxy>();
    Signed();
    // Feeds a message as its serialised bytes; false when the proxy refused them.
    bool feed(std::uint32_t type, const google::protobuf::MessageLite& msg);
    std::vector<CRecordingSink::Sent> sent() { return sink->take(); }
};

template <typename M>
M parse(const std::string& bytes)
{
    M m;
    m.ParseFromString(bytes);
    return m;
}

zorvane::libpkt::data::ip_addr_t v4(const char* text);
zorvane::libpkt::data::ip_addr_t v6(const char* text);
std::string utf16(const std::u16string& text);

}  // namespace wire
