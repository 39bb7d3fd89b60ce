#pragma once
// One remote host as the alert and information views show it. The flag is
// kept as its country code; the views take the picture from the controls kit
// (CCountryFlag::forCountry), an empty code being the default flag.
#include "ip_address.h"

#include <QString>

#include <string>

namespace zorvane::libpkt::data {
class endpoint_t;
class hostname_t;
class ip_addr_t;
}  // namespace zorvane::libpkt::data

class HostDescriptor {
public:
    // Name and country from the active connection's host names, when it knows the address.
    explicit HostDescriptor(const IpAdress& address);
    static HostDescriptor fromAddress(const zorvane::libpkt::data::ip_addr_t& addr);
    static HostDescriptor fromEndpoint(const zorvane::libpkt::data::endpoint_t& ep);
    static HostDescriptor fromNameAndEndpoint(const std::string& name, const zorvane::libpkt::data::endpoint_t& ep);
    static HostDescriptor fromRecordAndEndpoint(const zorvane::libpkt::data::hostname_t& rec,
                                                const zorvane::libpkt::data::endpoint_t& ep);

    QString displayName() const;

    IpAdress address;
    std::string hostName;
    std::string countryCode;  // lower case; empty for the default flag

private:
    HostDescriptor() = default;
};
