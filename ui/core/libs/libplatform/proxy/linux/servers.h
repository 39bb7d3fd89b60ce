#pragma once
// The proxy string of a set of servers, the same for every source of settings.
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::proxy::lnx {

// (scheme, address) of the servers that are set, empty addresses left out:
// "http=a;https=b", or the address alone when every server has the same one.
std::string format_servers(const std::vector<std::pair<std::string, std::string>>& servers);

}  // namespace zorvane::libplatform::proxy::lnx
