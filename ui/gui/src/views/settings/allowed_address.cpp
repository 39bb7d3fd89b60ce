#include "allowed_address.h"

#include <iptools/iptools.h>

#include <libpkt/proto/common/common.pb.h>

#include <boost/asio/ip/address.hpp>

std::optional<zorvane::libpkt::data::ip_addr_t> parseAllowedAddress(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    // A zone names an interface of this computer, not of the peer.
    if (bytes.isEmpty() || bytes.contains('%') || text.trimmed().size() != bytes.size())
        return std::nullopt;
    boost::system::error_code ec;
    const boost::asio::ip::address a = boost::asio::ip::make_address(bytes.toStdString(), ec);
    // The unspecified address is never a peer's.
    if (ec || a.is_unspecified())
        return std::nullopt;
    return zorvane::iptools::to_pkt_addr(a);
}
