#pragma once
// Where the stores put the messages they send: the server connection's
// session in the program, a recorder in tests.
#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Queues the message as a packet of the type; false when it was not queued.
    virtual bool send(const google::protobuf::MessageLite& message, std::uint32_t type) = 0;
};

using MessageSinkPtr = std::shared_ptr<IMessageSink>;

// Keeps every message it is given, serialised, in order.
class CRecordingSink : public IMessageSink {
public:
    struct Sent {
        std::uint32_t type;
        std::string bytes;
    };

    bool send(const google::protobuf::MessageLite& message, std::uint32_t type) override
    {
        std::lock_guard<std::mutex> lk(lock_);
        sent_.push_back({type, message.SerializeAsString()});
        return true;
    }
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> lk(lock_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Sent> sent_;
};
