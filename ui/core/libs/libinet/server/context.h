#pragma once
#include <boost/enable_shared_from_this.hpp>

namespace zorvane::libinet::server {

// What the layer above attaches to a connection configuration; carried along, never read here.
class context_t : public boost::enable_shared_from_this<context_t> {
public:
    virtual ~context_t() = default;
};

}  // namespace zorvane::libinet::server
