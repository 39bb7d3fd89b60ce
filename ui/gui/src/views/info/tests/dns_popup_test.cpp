// The DNS server lines and their bubble: the lines as the alerts list draws them, the
// bubble of the addresses after the first, and a second request for the same button.
#include "info_fixture.h"

#include <info/dns_list_popup.h>

#include <controls/more_button_painter.h>

#include <QLabel>
#include <QPainter>
#include <QTableWidget>

using namespace info_test;

namespace {

// Turns literal texts into addresses. Each text passes through v4, so only IPv4 literals belong
// here.
QVector<IpAdress> addresses(std::initializer_list<const char*> texts)
{
    QVector<IpAdress> out;
    for (const char* t : texts)
        out.push_back(IpAdress(v4(t)));
    return out;
}

// No store is needed, as the lists are passed in directly. The window is a local of the test body
// and is already gone when TearDown runs. The line test opens no bubble, so the closing also has
// to cope with there being none.
struct DnsPopup : ::testing::Test {
    void TearDown() override
    {
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000);
    }
};

TEST_F(DnsPopup, RestOfTheListUnderItsTitle)
{
    auto win = window(500, 400);
    // The line itself shows the first address, so the bubble is expected to list only the other
    // two.
    const QVector<IpAdress> old = addresses({"192.0.2.53", "198.51.100.53", "203.0.113.53"});
    const QRect button(200, 40, 52, 16);
    // Despite its name this call has created the bubble by the time it returns: the next line
    // reads it without waiting. Only its becoming visible needs the event loop.
    showDnsAddrListPopupDelayed(win.get(), button, QRect(), old, true, false, 3);
    auto* popup = qobject_cast<CDnsAddrListWidget*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
    EXPECT_EQ(popup->size(), QSize(271, 161));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Old DNS server addresses"));
    auto* table = popup->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    // Three addresses less the first one leave two rows, and row 0 holds the second address of the
    // list.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("198.51.100.53"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("203.0.113.53"));
    picture(popup, QStringLiteral("info_dns_list.png"));

    // The same button again keeps the bubble; the other line's button replaces it.
    showDnsAddrListPopup(win.get(), button, QRect(), old, true, 3);
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), popup);
    // Taken before the replacing call, so the deletion of the first bubble can be followed without
    // a dangling pointer.
    QPointer<CDnsAddrListWidget> first(popup);
    // This request differs in place, addresses and flag. Here true gives the "Old" title and false
    // the "New" one, while the line cases of the next test carry isNew, the opposite sense.
    showDnsAddrListPopup(win.get(), button.translated(0, 20), QRect(), addresses({"192.0.2.1", "192.0.2.2"}), false, 3);
    auto* other = qobject_cast<CDnsAddrListWidget*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first.data());
    EXPECT_TRUE(zvgui_test::waitFor([&] { return first.isNull(); }));
    EXPECT_EQ(other->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("New DNS server addresses"));
}

TEST_F(DnsPopup, LinesShowTheFirstAddressAndTheButtonForMore)
{
    // Each line drawn alone on white; ink at the right end tells whether the button was drawn.
    const struct {
        const char* what;
        QVector<IpAdress> list;
        bool isNew;
        bool button;
    } cases[] = {
        {"one new address", addresses({"192.0.2.53"}), true, false},
        {"three old addresses", addresses({"192.0.2.53", "198.51.100.53", "203.0.113.53"}), false, true},
        {"none", {}, true, false},
    };
    // The height is 30 pixels for each of the three cases. A further case would be drawn below the
    // edge and be missing from the picture unless the 3 grows too.
    QImage sheet(260, 30 * 3, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    int y = 0;
    for (const auto& c : cases) {
        QImage img(260, 30, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so the white has to be painted before anything else
        // on it counts as ink.
        img.fill(Qt::white);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&img);
            p.setPen(QColor(60, 60, 60));
            CMoreButtonPainter button;
            // The point (-1, -1) lies outside the line's rectangle, so it falls on no part of the
            // line.
            paintDnsAddrList(button, &p, QRect(0, 0, 260, 30), QPoint(-1, -1), c.list, c.isNew);
        }
        bool button = false, ink = false;
        // One pixel row at half height is enough to find the button between x = 200 and 259. The
        // address texts must therefore end before x = 200.
        for (int x = 200; x < 260; ++x)
            button = button || img.pixelColor(x, 15) != QColor(Qt::white);
        // The address is looked for over an area, since a single pixel row could pass between the
        // strokes of the letters.
        for (int x = 0; x < 120; ++x)
            for (int yy = 5; yy < 25; ++yy)
                ink = ink || img.pixelColor(x, yy) != QColor(Qt::white);
        EXPECT_EQ(button, c.button) << c.what;
        // An empty list must leave the left part blank, so no placeholder text is drawn there.
        EXPECT_EQ(ink, !c.list.isEmpty()) << c.what;
        QPainter(&sheet).drawImage(0, y, img);
        y += 30;
    }
    zvgui_test::savePicture(sheet, QStringLiteral("info_dns_lines.png"));
}

}  // namespace
