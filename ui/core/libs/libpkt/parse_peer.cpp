#include <libpkt/parse_peer.h>

#include <google/protobuf/io/coded_stream.h>

namespace zorvane::libpkt {

bool parse_peer(google::protobuf::MessageLite& msg, const void* data, std::size_t size)
{
    msg.Clear();
    if (size > max_parse_size_k || (size > 0 && data == nullptr))
        return false;
    google::protobuf::io::CodedInputStream in(static_cast<const std::uint8_t*>(data), static_cast<int>(size));
    in.SetTotalBytesLimit(static_cast<int>(max_parse_size_k));
    in.SetRecursionLimit(max_parse_depth_k);
    if (!msg.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage() ||
        in.CurrentPosition() != static_cast<int>(size) || !msg.IsInitialized()) {
        msg.Clear();
        return false;
    }
    // The generated parsers keep no unknown field or undeclared enum value: there
    // is nothing left to clear.
    return true;
}

bool parse_peer(google::protobuf::MessageLite& msg, const std::string& bytes)
{
    return parse_peer(msg, bytes.data(), bytes.size());
}

}  // namespace zorvane::libpkt
