// The network page on a real window: its bar, the sort menu used with the pointer, the
// host name / address switch, the scroll bar's report, and a picture of it with devices.
#include "network_fixture.h"

#include <network/network_model.h>
#include <network/network_page.h>

#include <shell/testing/gui_test.h>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace network_test;

namespace {

// Listed in neither address nor vendor order, so a sort that did nothing would show. By last octet
// the IPv4 rows become .1, .3, .20, .154, with the IPv6 device after them.
const std::vector<Node> fiveDevices = {
    {"192.168.1.20", mac(0x00, 0x1b, 0x44, 0x11, 0x3a, 0xb7), u"SanDisk Corporation", u"", 1, 1'765'000'000},
    {"192.168.1.3", mac(0x3c, 0xd9, 0x2b, 0x01, 0x02, 0x03), u"Hewlett Packard", u"printer", 1, 1'765'100'000},
    {"192.168.1.1", mac(0x00, 0x00, 0x0c, 0x9f, 0xf0, 0x01), u"Cisco Systems, Inc", u"", 1, 1'764'900'000},
    {"fe80::21b:63ff:fe84:1", mac(0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6), u"Apple, Inc.", u"", 2, 1'765'200'000},
    {"192.168.1.154", mac(0xac, 0xde, 0x48, 0x00, 0x11, 0x22), u"", u"", 1, 1'765'300'000},
};

// The vendors are distinct in this data, one of them empty, so the list tells the row order.
QStringList vendors(const CNetworkModel& m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, 0), CNetworkModel::VendorRole).toString();
    return out;
}

// Whether a patch holds a pixel near the colour (text is anti-aliased).
bool hasColour(const QImage& img, const QRect& r, QColor want)
{
    // QRect's bottom() and right() are the last pixels inside it, hence the <= in both loops. The
    // patch must lie within the image.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) < 24 && std::abs(c.green() - want.green()) < 24 &&
                std::abs(c.blue() - want.blue()) < 24)
                return true;
        }
    return false;
}

// Shows a fresh page for each test and looks its widgets up by object name. The raw pointers
// belong to the page and are valid as long as it lives.
class NetworkPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<CNetworkPage>();
        page->resize(730, 462);
        page->show();
        ASSERT_TRUE(zvgui_test::waitFor([&] { return page->isVisible(); }));
        table = page->findChild<QTableView*>(QStringLiteral("tableView"));
        sortButton = page->findChild<QPushButton*>(QStringLiteral("sortButton"));
        counter = page->findChild<QLabel*>(QStringLiteral("devicesFoundLabel"));
        dns = page->findChild<QPushButton*>(QStringLiteral("networkDnsButton"));
        ip = page->findChild<QPushButton*>(QStringLiteral("networkIpButton"));
        // A failed assertion in SetUp() keeps the test body from running, so the tests use these
        // pointers without checking them.
        ASSERT_TRUE(table && sortButton && counter && dns && ip);
    }

    // Opens the sort menu with a click and clicks the entry. The button's press runs the
    // menu's own loop, so the entry is clicked from inside it.
    void choose(const QString& entry)
    {
        QMenu* menu = sortButton->menu();
        QAction* action = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry)
                action = a;
        // A fatal failure here leaves only choose(); the calling test goes on, and its own checks
        // then fail as well.
        ASSERT_TRUE(action) << entry.toStdString();
        bool clicked = false;
        // Armed before the click below, which does not return while the menu is open. Capturing
        // locals by reference works because choose() is still waiting in that click when the timer
        // fires.
        QTimer::singleShot(0, menu, [&] {
            if (zvgui_test::waitFor([&] { return menu->isVisible(); })) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                clicked = true;
            }
            // Closes the menu even when the click chose nothing, so that its loop ends and the
            // press on the button can return.
            menu->close();
        });
        QTest::mouseClick(sortButton, Qt::LeftButton);
        ASSERT_TRUE(zvgui_test::waitFor([&] { return !menu->isVisible(); }));
        // Tells a menu that was really used from one that never opened, which would also be
        // invisible by now.
        ASSERT_TRUE(clicked);
    }

    std::unique_ptr<CNetworkPage> page;
    QTableView* table = nullptr;
    QPushButton* sortButton = nullptr;
    QLabel* counter = nullptr;
    QPushButton* dns = nullptr;
    QPushButton* ip = nullptr;
};

// No proxy is set here: these are the values the constructor and the form give, including the
// first sort entry as the button's text.
TEST_F(NetworkPage, FreshPageShowsItsBar)
{
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("sortByLabel"))->text(), "Sort by: ");
    EXPECT_EQ(sortButton->text(), "IP address");
    EXPECT_EQ(counter->text(), "0 device(s)");
    EXPECT_TRUE(dns->isChecked());
    EXPECT_FALSE(ip->isChecked());
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_EQ(table->horizontalHeader()->height(), 28);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 250);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(2), 122);
}

TEST_F(NetworkPage, SortMenuAndStoreChanges)
{
    wire::Signed s;
    ASSERT_TRUE(feedDevices(s, fiveDevices));
    page->setDataProxy(s.proxy.get());
    EXPECT_EQ(counter->text(), "5 device(s)");
    // Nobody has touched the menu yet. The order comes from setDataProxy(), which sorts by the
    // checked entry, here the address.
    EXPECT_EQ(vendors(*page->model()),
              QStringList({"Cisco Systems, Inc", "Hewlett Packard", "SanDisk Corporation", "", "Apple, Inc."}));

    // Created after the proxy is set, and setDataProxy() calls sortModel() without this signal, so
    // only menu choices are counted.
    QSignalSpy sorted(page.get(), &CNetworkPage::sortingChanged);
    choose(QStringLiteral("Vendor"));
    EXPECT_EQ(sortButton->text(), "Vendor");
    ASSERT_EQ(sorted.count(), 1);
    // The signal carries the entry's number in the menu, 3 for the vendor, and not the model's
    // role.
    EXPECT_EQ(sorted.at(0).at(0).toInt(), 3);
    EXPECT_EQ(vendors(*page->model()),
              QStringList({"", "Apple, Inc.", "Cisco Systems, Inc", "Hewlett Packard", "SanDisk Corporation"}));
    EXPECT_EQ(counter->text(), "5 device(s)");

    // The entry already checked: no new sort.
    choose(QStringLiteral("Vendor"));
    // The action was checked already and is not toggled, so the count stays at one.
    EXPECT_EQ(sorted.count(), 1);
    EXPECT_EQ(sortButton->text(), "Vendor");

    choose(QStringLiteral("MAC address"));
    // 00:00:0c is below 00:1b:44 and 00:1b:63, so the Cisco device leads.
    EXPECT_EQ(page->model()->data(page->model()->index(0, 0), CNetworkModel::MacAddressRole).toString(),
              "00:00:0c:9f:f0:01");
    // Leaves a sort other than the default one, so the check after the proxy change can tell a
    // kept choice from a reset.
    choose(QStringLiteral("Vendor"));

    // No store: empty, and the chosen sort stays for the next one.
    page->setDataProxy(nullptr);
    EXPECT_EQ(counter->text(), "0 device(s)");
    EXPECT_EQ(sortButton->text(), "Vendor");
    // The choice lives in the checked menu action and not in the store, so the rows return in
    // vendor order: the empty vendor first, SanDisk last.
    page->setDataProxy(s.proxy.get());
    EXPECT_EQ(vendors(*page->model()).first(), "");
    EXPECT_EQ(vendors(*page->model()).last(), "SanDisk Corporation");
}

// Clicks the real buttons, so the test covers both the exclusive checking and the handlers that
// set the model's mode: 1 for the address, 0 for the name.
TEST_F(NetworkPage, AddressSwitchKeepsOneChecked)
{
    QTest::mouseClick(ip, Qt::LeftButton);
    EXPECT_TRUE(ip->isChecked());
    EXPECT_FALSE(dns->isChecked());
    EXPECT_EQ(page->model()->addressMode(), 1);
    QTest::mouseClick(dns, Qt::LeftButton);
    EXPECT_TRUE(dns->isChecked());
    EXPECT_FALSE(ip->isChecked());
    EXPECT_EQ(page->model()->addressMode(), 0);
}

// Thirty rows of 52 pixels need 1560, far more than the 462 of the page, so the vertical bar has
// to appear.
TEST_F(NetworkPage, ScrollBarShownReportsItsWidth)
{
    std::vector<Node> many;
    // Node keeps only a pointer to the address text, so these strings must outlive the feed. They
    // are all added before the first c_str() is taken, since a growing vector may move short
    // strings and leave the pointers dangling.
    std::vector<std::string> addrs;
    for (int i = 0; i < 30; ++i)
        addrs.push_back("192.168.1." + std::to_string(i + 1));
    // The last MAC byte differs for each node; with equal ones the thirty nodes would merge into a
    // single row.
    for (int i = 0; i < 30; ++i)
        many.push_back({addrs[std::size_t(i)].c_str(), mac(0, 0x1b, 0x44, 0, 0, std::uint8_t(i)), u"SanDisk", u""});
    wire::Signed s;
    ASSERT_TRUE(feedDevices(s, many));
    QSignalSpy shown(page.get(), &CNetworkPage::scrollbarShowEvent);
    page->setDataProxy(s.proxy.get());
    // The bar may appear only once the event loop has laid out the table, so the test waits for
    // the signal.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return shown.count() >= 1; }));
    EXPECT_EQ(shown.last().at(0).toInt(), table->verticalScrollBar()->width());
    EXPECT_EQ(counter->text(), "30 device(s)");
}

TEST_F(NetworkPage, PictureWithDevices)
{
    wire::Signed s;
    ASSERT_TRUE(feedDevices(s, fiveDevices));
    ASSERT_TRUE(feedHostName(s, "192.168.1.3", "printer.lan"));
    page->setDataProxy(s.proxy.get());
    // The page starts in name mode; the click switches to addresses before the first picture.
    QTest::mouseClick(ip, Qt::LeftButton);
    QApplication::processEvents();
    const QImage byAddress = page->grab().toImage();
    zvgui_test::savePicture(byAddress, QStringLiteral("network_page_ip.png"));

    const QColor accent(23, 155, 247);
    // visualRect() is in viewport coordinates, while the picture is of the whole page, hence the
    // mapping. The patch leaves out the first 47 pixels and the lower half of the row, so only the
    // upper text line is searched.
    const auto deviceCell = [&](int row) {
        const QRect r = table->visualRect(table->model()->index(row, 0));
        return QRect(table->viewport()->mapTo(page.get(), r.topLeft()), r.size()).adjusted(47, 4, 0, -r.height() / 2);
    };
    // Row 1 is 192.168.1.3: its host part in the accent colour while addresses show.
    EXPECT_TRUE(hasColour(byAddress, deviceCell(1), accent));

    QTest::mouseClick(dns, Qt::LeftButton);
    QApplication::processEvents();
    const QImage byName = page->grab().toImage();
    zvgui_test::savePicture(byName, QStringLiteral("network_page_dns.png"));
    // The named row shows its name alone, no accent; an unnamed row keeps the address.
    EXPECT_FALSE(hasColour(byName, deviceCell(1), accent));
    EXPECT_TRUE(hasColour(byName, deviceCell(0), accent));
}

// The page gets its proxy before the service's reply: the main window's tick brings the
// devices in, and a later update too. Bad input stays readable: no vendor, a label
// without one, an IPv6 address only.
TEST_F(NetworkPage, TheTickBringsInDevicesThatCameAfterTheReset)
{
    wire::Signed s;
    // The store is still empty, so this snapshot has no rows, and the reply fed next does not
    // reach the page by itself.
    page->setDataProxy(s.proxy.get());
    EXPECT_EQ(counter->text(), "0 device(s)");
    ASSERT_TRUE(feedDevices(s, fiveDevices));
    // Stands in for the main window's tick. The counter follows through the model's signal, not
    // through this call's own code.
    page->updateDevices();
    EXPECT_EQ(counter->text(), "5 device(s)");
    EXPECT_EQ(vendors(*page->model()),
              QStringList({"Cisco Systems, Inc", "Hewlett Packard", "SanDisk Corporation", "", "Apple, Inc."}));
    // Two updates arrive before the next tick; one call has to bring in both, which makes 5 + 2 =
    // 7 rows.
    ASSERT_TRUE(feedNodeUpdate(s, {"192.168.1.77", mac(0x00, 0xca, 0xfe, 0, 0, 7), u"", u"nas", 1, 1'765'400'000}));
    ASSERT_TRUE(
        feedNodeUpdate(s, {"2001:db8:5::9", mac(0x00, 0x05, 0xc8, 0, 0, 9), u"VERYTECH", u"", 2, 1'765'500'000}));
    page->updateDevices();
    EXPECT_EQ(counter->text(), "7 device(s)");
    const CNetworkModel& m = *page->model();
    // The five IPv4 addresses .1, .3, .20, .77 and .154 fill rows 0 to 4, so the first IPv6
    // address is at row 5.
    EXPECT_EQ(m.data(m.index(5, 0), CNetworkModel::MacAddressRole).toString(),
              "00:05:c8:00:00:09");  // 2001:db8:: before fe80::
    QTest::mouseClick(ip, Qt::LeftButton);
    QApplication::processEvents();
    const QImage img = page->grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("network_page_followed.png"));

    // The "Info" line: dark for a known vendor or label, light where there is neither.
    const auto infoLine = [&](int row) {
        // Column 1 holds the info line. As with the device cell, the rectangle is mapped to the
        // page and cut to its upper part.
        const QRect r = table->visualRect(table->model()->index(row, 1));
        return QRect(table->viewport()->mapTo(page.get(), r.topLeft()), r.size()).adjusted(13, 8, 0, -r.height() / 2);
    };
    // The two greys are 51 apart in each channel and hasColour() accepts less than 24, so no
    // single pixel can count as both.
    const QColor dark(91, 91, 91), light(142, 142, 142);
    // -1 means not found; the assertions below stop the test before such a row is used for a
    // rectangle.
    int unknown = -1, labelled = -1;
    // Finds both rows by their content, so the colour checks do not depend on the sort order. The
    // "nas" device has no vendor, so its dark text comes from the label alone.
    for (int r = 0; r < m.rowCount(); ++r) {
        const QString label = m.data(m.index(r, 0), CNetworkModel::LabelRole).toString();
        const QString vendor = m.data(m.index(r, 0), CNetworkModel::VendorRole).toString();
        if (label.isEmpty() && vendor.isEmpty())
            unknown = r;
        if (label == "nas")
            labelled = r;
    }
    ASSERT_GE(unknown, 0);
    ASSERT_GE(labelled, 0);
    EXPECT_TRUE(hasColour(img, infoLine(unknown), light));
    EXPECT_FALSE(hasColour(img, infoLine(unknown), dark));
    EXPECT_TRUE(hasColour(img, infoLine(labelled), dark));
}

}  // namespace
