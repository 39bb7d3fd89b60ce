/*
 * Builds the name, address and country of a remote host from whatever the caller has. The address
 * constructor looks the host up in the active connection's name store, while the endpoint
 * factories take the data from the message itself and don't consult that store. Both routes
 * lower-case the country code.
 */
#include "host_descriptor.h"

#include "data_proxy.h"
#include "hostnames_data.h"
#include "model_events.h"

#include <libpkt/proto/common/common.pb.h>

#include <QString>

namespace {
std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }
}  // namespace

HostDescriptor::HostDescriptor(const IpAdress& addr) : address(addr)
{
    CDataProxy* proxy = CModelEvents::instance().activeDataProxy();
    // Without an active connection the descriptor keeps just the address, and displayName falls
    // back to it.
    if (proxy == nullptr)
        return;
    if (auto found = proxy->hostnames()->hostname(address)) {
        hostName = found->name;
        countryCode = lower(found->region);
    }
}

HostDescriptor HostDescriptor::fromAddress(const zorvane::libpkt::data::ip_addr_t& addr)
{
    return HostDescriptor(IpAdress(addr));
}

HostDescriptor HostDescriptor::fromEndpoint(const zorvane::libpkt::data::endpoint_t& ep)
{
    // The name stays empty here; fromNameAndEndpoint fills it in afterwards.
    HostDescriptor h;
    h.address = IpAdress(ep.host().addr());
    h.countryCode = lower(ep.region().country_code());
    return h;
}

HostDescriptor HostDescriptor::fromNameAndEndpoint(const std::string& name, const zorvane::libpkt::data::endpoint_t& ep)
{
    HostDescriptor h = fromEndpoint(ep);
    h.hostName = name;
    return h;
}

HostDescriptor HostDescriptor::fromRecordAndEndpoint(const zorvane::libpkt::data::hostname_t& rec,
                                                     const zorvane::libpkt::data::endpoint_t& ep)
{
    return fromNameAndEndpoint(rec.name(), ep);
}

QString HostDescriptor::displayName() const
{
    // The stored name is read as UTF-8.
    if (!hostName.empty())
        return QString::fromUtf8(hostName.data(), static_cast<int>(hostName.size()));
    return address.toString();
}
