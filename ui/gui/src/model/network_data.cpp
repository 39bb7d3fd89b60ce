/*
 * Mirrors the service's lists of network adapters and devices, and joins them into NetworkDevice
 * values for the views. A reply replaces both lists, an update edits them record by record, and
 * the end of a session drops the devices. These three steps raise a revision number that views can
 * poll before calling devices again. One mutex covers the lists, the received flag and the
 * revision.
 */
#include "network_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <deque>
#include <map>
#include <mutex>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

struct CNetwork::Private {
    mutable std::mutex lock;
    std::deque<pd::network_interface_info_t> interfaces;
    std::deque<pd::network_node_info_t> nodes;
    bool received = false;
    std::uint64_t revision = 0;
};

CNetwork::CNetwork() : d(std::make_shared<Private>()) {}

bool CNetwork::requestData(const MessageSinkPtr& session)
{
    // Unlike a reply, a request leaves the stored lists alone, so the old data stays visible until
    // the answer comes.
    if (!session)
        return false;
    pp::network_info_request_t req;
    req.set_request_id(1);
    return session->send(req, zorvane::libpkt::types::network_info_request_k);
}

namespace {
template <typename Cont, typename Rec, typename Same>
// Actions 1 add, 2 change (or add), 3 remove; 4 and any other value are skipped.
void applyAction(Cont& cont, int action, const Rec& rec, Same same)
{
    // A linear search for the first record that same accepts as identical; end() means there is
    // none.
    auto find = [&] {
        for (auto it = cont.begin(); it != cont.end(); ++it)
            if (same(*it, rec))
                return it;
        return cont.end();
    };
    if (action == 1) {
        cont.push_back(rec);
    } else if (action == 2) {
        // A change to an unknown record is appended, so its data is not lost.
        auto it = find();
        if (it != cont.end())
            *it = rec;
        else
            cont.push_back(rec);
    } else if (action == 3) {
        // Removing an unknown record does nothing.
        auto it = find();
        if (it != cont.end())
            cont.erase(it);
    }
}
}  // namespace

void CNetwork::onReply(const pp::network_info_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // The reply is a full snapshot, so records absent from it disappear.
    d->interfaces.assign(msg.interfaces().begin(), msg.interfaces().end());
    d->nodes.assign(msg.nodes().begin(), msg.nodes().end());
    d->received = true;
    ++d->revision;
}

void CNetwork::onUpdate(const pp::network_info_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& a : msg.interface_actions())
        applyAction(d->interfaces, a.action(), a.interface(),
                    [](const pd::network_interface_info_t& x, const pd::network_interface_info_t& y) {
                        // An adapter is identified by its interface id alone.
                        return x.interface_id() == y.interface_id();
                    });
    for (const auto& a : msg.node_actions())
        applyAction(d->nodes, a.action(), a.node(),
                    [](const pd::network_node_info_t& x, const pd::network_node_info_t& y) {
                        // A device is identified by adapter and MAC together, so one MAC seen on
                        // two adapters makes two records.
                        return x.interface_id() == y.interface_id() && x.mac() == y.mac();
                    });
    // Raised once per message, however many actions it holds, so a view reloads once.
    ++d->revision;
}

void CNetwork::onSessionStopped(const MessageSinkPtr&)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // The adapters and the received flag survive the session; isReceived therefore means that a
    // reply came at some time, not that a session is open.
    d->nodes.clear();
    ++d->revision;
}

QList<NetworkDevice> CNetwork::devices() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    // Indexes adapters by id to avoid a search per device. The pointers refer into the deque and
    // hold while the lock is kept; when an id repeats, the last adapter wins.
    std::map<std::uint64_t, const pd::network_interface_info_t*> adapters;
    for (const auto& i : d->interfaces)
        adapters[i.interface_id()] = &i;
    QList<NetworkDevice> out;
    for (const auto& n : d->nodes) {
        NetworkDevice dev;
        dev.firstSeen = QDateTime::fromSecsSinceEpoch(n.first_seen(), Qt::UTC);
        auto it = adapters.find(n.interface_id());
        // A device whose adapter is unknown is still listed, with an empty adapter name and the
        // default prefix length of 24.
        if (it != adapters.end()) {
            dev.adapterName = bytesToQString(it->second->name());
            dev.prefixLength = it->second->prefix_length();
        }
        dev.deviceName = bytesToQString(n.reserved_bytes());
        dev.vendor = bytesToQString(n.vendor());
        dev.address = IpAdress(n.addr());
        // The length is passed along so that a field of the wrong size yields an empty optional.
        dev.mac = zorvane::iptools::mac_address_t::from_bytes(reinterpret_cast<const std::uint8_t*>(n.mac().data()),
                                                              n.mac().size());
        out.push_back(dev);
    }
    return out;
}

bool CNetwork::isReceived() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->received;
}

std::uint64_t CNetwork::revision() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->revision;
}
