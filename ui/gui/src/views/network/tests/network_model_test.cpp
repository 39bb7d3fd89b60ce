// The device model over a network store filled as the service fills it: the address
// split, one row per MAC, the roles, the orders of the sort menu.
#include "network_fixture.h"

#include <network/network_item_delegate.h>
#include <network/network_model.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QtEndian>

namespace pd = zorvane::libpkt::data;
using namespace network_test;

namespace {

// Reads one role down all rows. An invalid value turns into an empty string, so a missing value
// and an empty one look alike here.
QStringList column(const CNetworkModel& m, int role)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, 0), role).toString();
    return out;
}

// In each case prefix and suffix joined give the whole address text again: the split moves no
// character and drops none.
struct SplitCase {
    const char* name;
    const char* addr;
    int prefixLength;
    const char* prefix;
    const char* suffix;
};

TEST(NetworkAddressSplit, NetworkPartEndsAtThePrefixLength)
{
    // IPv4 is cut by whole octets: /20 gives 20 / 8 = 2, so "10.1." stays in front, while /40 asks
    // for five and gets all four. IPv6 is cut by groups of 16 bits: /64 is four groups, so
    // "2001:db8:1:2::5" is cut after the fourth one's colon and the second colon goes to the
    // suffix. In "fe80::1" the "::" comes before four groups are counted and ends the network
    // part.
    const SplitCase cases[] = {
        {"v4 /24", "192.168.1.23", 24, "192.168.1.", "23"},
        {"v4 /32: all network", "192.168.1.23", 32, "192.168.1.23", ""},
        {"v4 /0: all host", "192.168.1.23", 0, "", "192.168.1.23"},
        {"v4 /16", "10.1.2.3", 16, "10.1.", "2.3"},
        {"v4 /20 counts whole octets", "10.1.2.3", 20, "10.1.", "2.3"},
        {"v4 /40: fewer dots than asked", "10.1.2.3", 40, "10.1.2.3", ""},
        {"v6 :: ends the network part", "fe80::1", 64, "fe80::", "1"},
        {"v6 four groups before ::", "2001:db8:1:2::5", 64, "2001:db8:1:2:", ":5"},
        {"v6 /128 without ::", "2001:db8:1:2:3:4:5:6", 128, "2001:db8:1:2:3:4:5:6", ""},
        {"no address", "", 24, "", ""},
    };
    for (const SplitCase& c : cases) {
        // Stays default-constructed in the case without an address, which must give two empty
        // parts.
        IpAdress a;
        if (*c.addr)
            a = IpAdress(QString::fromLatin1(c.addr).contains(':') ? wire::v6(c.addr) : wire::v4(c.addr));
        QString prefix, suffix;
        splitAddress(a, c.prefixLength, &prefix, &suffix);
        EXPECT_EQ(prefix, QString::fromLatin1(c.prefix)) << c.name;
        EXPECT_EQ(suffix, QString::fromLatin1(c.suffix)) << c.name;
    }
}

TEST(NetworkModel, RowsAndRolesFromTheStore)
{
    wire::Signed s;
    // Four nodes, three MAC addresses: the first and third merge into row 0. That row shows
    // address .8 and the empty label of the later node, so "printer" is gone, but it keeps the
    // earlier first-seen time 1'700'000'000.
    ASSERT_TRUE(feedDevices(
        s, {
               {"192.168.1.7", mac(0x00, 0x1b, 0x44, 0x11, 0x3a, 0xb7), u"SanDisk", u"printer", 1, 1'700'000'000},
               {"fe80::5", mac(0x3c, 0xd9, 0x2b, 1, 2, 3), u"", u"", 2, 1'700'000'500},
               // The same MAC again on the other adapter: the later node, the first one's time.
               {"192.168.1.8", mac(0x00, 0x1b, 0x44, 0x11, 0x3a, 0xb7), u"SanDisk", u"", 1, 1'700'009'999},
               {"10.9.0.1", mac(0xac, 0xde, 0x48, 0, 0, 1), u"Private", u"", 7, 1'700'001'000},
           }));
    // The name belongs to .8, the address that wins the merge; row 0 can show it only if the
    // lookup uses the merged address.
    ASSERT_TRUE(feedHostName(s, "192.168.1.8", "printer.lan"));

    CNetworkModel m;
    // Created before the proxy is set, or the signal for the first snapshot would be missed. The
    // test asks for at least one signal and leaves the exact number open.
    QSignalSpy changed(&m, &CNetworkModel::modelChanged);
    m.setDataProxy(s.proxy.get());
    EXPECT_GE(changed.count(), 1);
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.columnCount(), 3);

    // The column defaults to 0, because the custom roles are read there; only the display text
    // below needs another column.
    const auto at = [&](int row, int role, int col = 0) { return m.data(m.index(row, col), role); };
    // Row 0: the merged device.
    EXPECT_EQ(at(0, CNetworkModel::MacAddressRole).toString(), "00:1b:44:11:3a:b7");
    EXPECT_EQ(at(0, CNetworkModel::AddressPrefixRole).toString(), "192.168.1.");
    EXPECT_EQ(at(0, CNetworkModel::AddressSuffixRole).toString(), "8");
    EXPECT_EQ(at(0, CNetworkModel::LabelRole).toString(), "");
    EXPECT_EQ(at(0, CNetworkModel::VendorRole).toString(), "SanDisk");
    EXPECT_EQ(at(0, CNetworkModel::FirstSeenRole).toDateTime().toSecsSinceEpoch(), 1'700'000'000);
    EXPECT_EQ(at(0, CNetworkModel::InterfaceNameRole).toString(), "eth0");
    EXPECT_EQ(at(0, CNetworkModel::HostNameRole).toString(), "printer.lan");
    // Row 1: IPv6 only, no vendor, on the /64 adapter.
    EXPECT_EQ(at(1, CNetworkModel::AddressPrefixRole).toString(), "fe80::");
    EXPECT_EQ(at(1, CNetworkModel::AddressSuffixRole).toString(), "5");
    EXPECT_EQ(at(1, CNetworkModel::VendorRole).toString(), "");
    EXPECT_EQ(at(1, CNetworkModel::InterfaceNameRole).toString(), "wlan0");
    EXPECT_EQ(at(1, CNetworkModel::HostNameRole).toString(), "");
    // Row 2: an adapter the store does not know: /24 and no name.
    EXPECT_EQ(at(2, CNetworkModel::AddressPrefixRole).toString(), "10.9.0.");
    EXPECT_EQ(at(2, CNetworkModel::InterfaceNameRole).toString(), "");

    // The address mode is the model's, the same on every row.
    EXPECT_EQ(at(2, CNetworkModel::AddressModeRole).toInt(), 0);
    m.setAddressMode(1);
    EXPECT_EQ(at(0, CNetworkModel::AddressModeRole).toInt(), 1);

    // Text only in the first-seen column; nothing for other roles or rows.
    EXPECT_FALSE(at(0, Qt::DisplayRole, 2).toString().isEmpty());
    EXPECT_FALSE(at(0, Qt::DisplayRole, 0).isValid());
    // 263 is Qt::UserRole (256) + 7, a number the Role enum skips between AddressSuffixRole and
    // LabelRole.
    EXPECT_FALSE(at(0, 263).isValid());
    EXPECT_FALSE(at(0, Qt::DecorationRole).isValid());
    // There are rows 0 to 2 only, so index(3, 0) is already an invalid index, and data() has to
    // answer it like the default-constructed one below.
    EXPECT_FALSE(m.data(m.index(3, 0), CNetworkModel::VendorRole).isValid());
    EXPECT_FALSE(m.data(QModelIndex(), CNetworkModel::VendorRole).isValid());

    // Headers: three titles and the skin's background, nothing else.
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "Device");
    // Asked with the vertical orientation on purpose: the title depends on the section alone.
    EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), "Info");
    EXPECT_EQ(m.headerData(2, Qt::Horizontal).toString(), "First seen");
    EXPECT_FALSE(m.headerData(3, Qt::Horizontal).isValid());
    EXPECT_TRUE(m.headerData(0, Qt::Horizontal, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    // Edits are refused and still announce a change.
    changed.clear();
    EXPECT_FALSE(m.setData(m.index(0, 0), QStringLiteral("x"), CNetworkModel::VendorRole));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(at(0, CNetworkModel::VendorRole).toString(), "SanDisk");
}

// Goes from a filled store to no store and on to an empty one. Rows of the old store must not
// survive either step.
TEST(NetworkModel, EmptyOrNoStoreGivesNoRows)
{
    wire::Signed s;
    ASSERT_TRUE(feedDevices(s, {{"192.168.1.2", mac(0, 0x1b, 0x44, 0, 0, 1), u"SanDisk", u""}}));
    CNetworkModel m;
    m.setDataProxy(s.proxy.get());
    ASSERT_EQ(m.rowCount(), 1);

    QSignalSpy changed(&m, &CNetworkModel::modelChanged);
    m.setDataProxy(nullptr);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_GE(changed.count(), 1);
    // A refresh without a proxy must leave the model empty and not touch the missing store.
    m.refresh();
    EXPECT_EQ(m.rowCount(), 0);

    wire::Signed empty;
    // Cleared so that the count below belongs to the empty store alone: the change is announced
    // although the row count goes from 0 to 0.
    changed.clear();
    m.setDataProxy(empty.proxy.get());
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_GE(changed.count(), 1);
}

// Two nodes carry the same three bytes. If these counted as a MAC they would merge into one row;
// as they do not, three nodes give three rows.
TEST(NetworkModel, NodesWithoutSixByteMacKeepTheirOwnRows)
{
    wire::Signed s;
    ASSERT_TRUE(feedDevices(s, {
                                   {"192.168.1.5", mac(0, 0x1b, 0x44, 0, 0, 1), u"SanDisk", u""},
                                   {"192.168.1.6", std::string("\x01\x02\x03", 3), u"", u""},
                                   {"192.168.1.7", std::string("\x01\x02\x03", 3), u"", u""},
                               }));
    CNetworkModel m;
    m.setDataProxy(s.proxy.get());
    ASSERT_EQ(m.rowCount(), 3);
    m.sort(CNetworkModel::MacAddressRole);
    // Both short addresses read as empty text and sort before the full one, although they were fed
    // after it.
    EXPECT_EQ(column(m, CNetworkModel::MacAddressRole), QStringList({"", "", "00:1b:44:00:00:01"}));
}

// One sort and the order it must give. An entry such as "2|7" accepts either row, for keys that
// are equal.
struct SortCase {
    const char* name;
    int role;
    QStringList macs;  // last byte of each row's MAC, in row order
};

TEST(NetworkModel, SortsByTheRoleItIsGiven)
{
    wire::Signed s;
    // Fed in this order; the MAC's last byte names the row.
    ASSERT_TRUE(feedDevices(s, {
                                   {"192.168.1.10", mac(0x00, 0x1b, 0x44, 0, 0, 1), u"acme", u"", 1, 1'700'000'400},
                                   {"192.168.2.1", mac(0x00, 0x1b, 0x44, 0, 0, 2), u"Acme", u"", 1, 1'700'000'100},
                                   {"2001:db8::2", mac(0xf0, 0x00, 0x00, 0, 0, 3), u"Zeta", u"", 2, 1'700'000'300},
                                   {"", mac(0x3c, 0xd9, 0x2b, 0, 0, 4), u"Bose", u"", 1, 1'700'000'200},
                                   {"192.168.1.2", mac(0x00, 0x00, 0x0c, 0, 0, 5), u"Cisco", u"", 1, 1'700'000'500},
                                   {"10.0.0.9", mac(0xac, 0xde, 0x48, 0, 0, 6), u"", u"", 1, 1'700'000'000},
                                   {"fe80::1", mac(0x00, 0x1b, 0x44, 0, 0, 7), u"Acme", u"", 2, 1'700'000'600},
                               }));
    CNetworkModel m;
    m.setDataProxy(s.proxy.get());
    ASSERT_EQ(m.rowCount(), 7);
    // Names each row by the last character of its MAC text, which works while the last bytes stay
    // below 0x10.
    const auto order = [&] {
        QStringList out;
        for (const QString& mac : column(m, CNetworkModel::MacAddressRole))
            out << mac.right(1);
        return out;
    };
    const QStringList fed = order();
    // Before any sort the rows stand in the order they were fed, so each order below is the work
    // of sort().
    ASSERT_EQ(fed, QStringList({"1", "2", "3", "4", "5", "6", "7"}));

    const SortCase cases[] = {
        // None first; v4 by last octet, then third, second, first; then v6 bytewise.
        {"address", CNetworkModel::AddressPrefixRole, {"4", "2", "5", "6", "1", "3", "7"}},
        {"MAC bytes", CNetworkModel::MacAddressRole, {"5", "1", "2", "7", "4", "6", "3"}},
        // Code units: empty, capitals before lower case.
        {"vendor", CNetworkModel::VendorRole, {"6", "2|7", "2|7", "4", "5", "3", "1"}},
        {"first seen", CNetworkModel::FirstSeenRole, {"6", "2", "4", "3", "1", "5", "7"}},
    };
    for (const SortCase& c : cases) {
        // A fresh spy for each case, so that exactly one signal per sort can be asked for.
        QSignalSpy changed(&m, &CNetworkModel::modelChanged);
        m.sort(c.role, Qt::DescendingOrder);  // the order argument is not used
        EXPECT_EQ(changed.count(), 1) << c.name;
        const QStringList got = order();
        // Stops the test on a length mismatch, so the loop below cannot index past the expected
        // list.
        ASSERT_EQ(got.size(), c.macs.size()) << c.name;
        for (int i = 0; i < got.size(); ++i)
            EXPECT_TRUE(c.macs[i].split('|').contains(got[i]))
                << c.name << " row " << i << ": " << got.join(',').toStdString();
    }

    // A role that is no sort key keeps the order and still announces a change.
    m.sort(CNetworkModel::FirstSeenRole);
    // Sorted by first-seen time just before, an order that differs from the fed one; a fall back
    // to the fed order would show.
    const QStringList before = order();
    for (int role : {0, int(CNetworkModel::AddressSuffixRole)}) {
        QSignalSpy changed(&m, &CNetworkModel::modelChanged);
        m.sort(role);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(order(), before);
        EXPECT_EQ(m.sortRole(), role);
    }

    // The sort role survives a refresh.
    m.sort(CNetworkModel::MacAddressRole);
    // The refresh takes the rows from the store again, in store order, so the model has to apply
    // the remembered role itself.
    m.refresh();
    EXPECT_EQ(order(), QStringList({"5", "1", "2", "7", "4", "6", "3"}));
}

}  // namespace

namespace {

// The service's reply, and its updates, come after the model took its rows: it takes
// them again once the store changed, and only then.
TEST(NetworkModel, FollowsTheStoreOnceItChanged)
{
    wire::Signed s;
    CNetworkModel m;
    m.setDataProxy(s.proxy.get());
    ASSERT_EQ(m.rowCount(), 0);
    // Nothing has changed since setDataProxy() took its snapshot, so there is nothing to take
    // again.
    EXPECT_FALSE(m.followStore());

    ASSERT_TRUE(feedDevices(s, {{"10.0.0.9", mac(0x00, 0x1b, 0x44, 1, 2, 3), u"SanDisk", u""},
                                {"10.0.0.2", mac(0x3c, 0xd9, 0x2b, 1, 2, 3), u"Hewlett Packard", u""}}));
    EXPECT_EQ(m.rowCount(), 0);  // a snapshot until it follows
    m.sort(CNetworkModel::AddressPrefixRole);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(m.followStore());
    EXPECT_EQ(column(m, CNetworkModel::AddressPrefixRole), QStringList({"10.0.0.", "10.0.0."}));
    // Both prefixes above are the same text, so it is the vendors that prove the order.
    EXPECT_EQ(column(m, CNetworkModel::VendorRole), QStringList({"Hewlett Packard", "SanDisk"}));
    EXPECT_EQ(resets.count(), 1);
    // Taking the rows also records the store's state, so a second call without a change returns
    // false and causes no further reset, which would cost a view its selection.
    EXPECT_FALSE(m.followStore());
    EXPECT_EQ(resets.count(), 1);

    // A device the service saw later, without a vendor and with an IPv6 address only.
    ASSERT_TRUE(feedNodeUpdate(s, {"fe80::21b:63ff:fe84:1", mac(0x00, 0xca, 0xfe, 0, 0, 4), u"", u"", 2}));
    ASSERT_TRUE(m.followStore());
    // The new IPv6 device lands last because IPv4 addresses sort first; the two older rows keep
    // their places.
    EXPECT_EQ(column(m, CNetworkModel::MacAddressRole),
              QStringList({"3c:d9:2b:01:02:03", "00:1b:44:01:02:03", "00:ca:fe:00:00:04"}));
    EXPECT_EQ(m.data(m.index(2, 0), CNetworkModel::AddressPrefixRole).toString(), "fe80::");
    // Only one group stands before "::", so the cut falls right after it and the four written
    // groups are the host part.
    EXPECT_EQ(m.data(m.index(2, 0), CNetworkModel::AddressSuffixRole).toString(), "21b:63ff:fe84:1");
    EXPECT_EQ(m.data(m.index(2, 0), CNetworkModel::InterfaceNameRole).toString(), "wlan0");
    EXPECT_EQ(m.data(m.index(2, 0), CNetworkModel::HostNameRole).toString(), "");

    // A new proxy starts from its own store.
    wire::Signed other;
    // Setting a proxy takes its rows at once and records the state of that store. followStore() is
    // therefore false right away, even though the former store had seen changes.
    m.setDataProxy(other.proxy.get());
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_FALSE(m.followStore());
}

TEST(NetworkItemDelegate, InfoLineOfLabelAndVendor)
{
    struct Case {
        const char* name;
        const char* label;
        const char* vendor;
        const char* line;
        // False only when both label and vendor are empty; a label alone is enough to count as
        // known.
        bool known;
    };
    const Case cases[] = {
        {"vendor alone", "", "Apple, Inc.", "Apple, Inc.", true},
        {"label and vendor", "printer", "Hewlett Packard", "printer. Hewlett Packard", true},
        {"label without a vendor", "printer", "", "printer", true},
        {"neither", "", "", "Unknown vendor", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a function that never writes its out
        // parameter fails in each case.
        bool known = !c.known;
        EXPECT_EQ(deviceInfoLine(QString::fromUtf8(c.label), QString::fromUtf8(c.vendor), &known),
                  QString::fromUtf8(c.line))
            << c.name;
        EXPECT_EQ(known, c.known) << c.name;
    }
}

}  // namespace
