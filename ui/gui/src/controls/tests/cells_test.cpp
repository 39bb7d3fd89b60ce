// The application pictures and the list cells, drawn into images: where the picture,
// the text and the "+N more" button land, and what a reviewer sees (cells.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include "controls/address_painters.h"
#include "controls/app_pixmap.h"
#include "controls/local_data_proxy.h"
#include "controls/more_button_painter.h"

#include <app_descriptor.h>
#include <data_proxy.h>
#include <host_descriptor.h>
#include <traffic_queries.h>
#include "../../model/tests/wire.h"

#include <libpkt/proto/common/common.pb.h>

#include <memory>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

// One colour fills the whole icon, so a check at a single inner pixel gives an exact answer even
// after scaling. The sizes are widened before the multiplication, which keeps it out of int.
std::shared_ptr<const AppIcon> solidIcon(int w, int h, std::uint32_t argb)
{
    auto icon = std::make_shared<AppIcon>();
    icon->width = w;
    icon->height = h;
    icon->argb.assign(std::size_t(w) * std::size_t(h), argb);
    return icon;
}

// Black text has grey 0 and counts, the white background has 255 and does not; light antialiased
// edges are left out too, so spans are measured from the solid strokes.
bool isInk(QRgb p) { return qGray(p) < 140; }

// The first and last column with dark pixels inside r; (-1, -1) when none.
std::pair<int, int> inkSpan(const QImage& img, const QRect& r)
{
    // Walks the columns from left to right and leaves a column at its first dark pixel. first
    // keeps the leftmost hit and last ends on the rightmost: ink in columns 5 and 9 gives (5, 9),
    // whatever lies between.
    int first = -1, last = -1;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (isInk(img.pixel(x, y))) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Compares pixels rather than cache keys, so pixmaps that were made separately can still be equal.
bool sameImage(const QPixmap& a, const QPixmap& b) { return a.toImage() == b.toImage(); }

// Runs five kinds of descriptor through the same checks: a square icon, a wide one, an icon object
// without data, no icon at all, and id 1.
TEST(AppPixmap, SixteenSquareNormalAndDisabledCached)
{
    AppDescriptor red(40);
    red.icon = solidIcon(32, 32, 0xFFE02020);
    AppDescriptor wide(41);
    wide.icon = solidIcon(8, 4, 0xFF20A020);
    AppDescriptor broken(42);
    broken.icon = std::make_shared<AppIcon>();  // neither pixels nor PNG
    AppDescriptor none(43);
    AppDescriptor system(1);

    for (const AppDescriptor* a : {&red, &wide, &broken, &none, &system}) {
        const QPixmap pm = appPixmap(*a);
        ASSERT_FALSE(pm.isNull()) << a->id;
        EXPECT_EQ(pm.size(), QSize(16, 16)) << a->id;
        EXPECT_EQ(appDisabledPixmap(*a).size(), QSize(16, 16)) << a->id;
        // Converted once: the same pixmap again, not a new conversion.
        EXPECT_EQ(appPixmap(*a).cacheKey(), pm.cacheKey()) << a->id;
    }
    const QImage r = appPixmap(red).toImage();
    EXPECT_EQ(QColor(r.pixel(8, 8)), QColor(0xE0, 0x20, 0x20));
    const QColor d = appDisabledPixmap(red).toImage().pixel(8, 8);
    EXPECT_NE(d, QColor(0xE0, 0x20, 0x20));
    // Red and green lie 0xE0 - 0x20 = 0xC0 apart in the source icon; the disabled picture has to
    // bring them closer than 0x40.
    EXPECT_LT(std::abs(d.red() - d.green()), 0x40) << "the disabled look is greyed";
    // A wide icon keeps its aspect, centred on a transparent square.
    const QImage w = appPixmap(wide).toImage();
    // A 2:1 shape can cover at most 8 of the 16 rows, rows 4 to 11 when centred, so row 1 has to
    // be clear while row 8 shows the colour.
    EXPECT_EQ(qAlpha(w.pixel(8, 1)), 0);
    EXPECT_EQ(QColor(w.pixel(8, 8)), QColor(0x20, 0xA0, 0x20));
    // Without a usable icon: the drawn fallbacks, the system's own for id 1.
    EXPECT_TRUE(sameImage(appPixmap(broken), appPixmap(none)));
    EXPECT_FALSE(sameImage(appPixmap(none), appPixmap(system)));
    EXPECT_TRUE(sameImage(appPixmap(none), QPixmap(QStringLiteral(":/Apps/winApp.png"))));

    AppDescriptor hidden(red);
    hidden.hidden = true;
    // Equal cache keys prove that the state lookup returns the cached picture itself and not a
    // lookalike.
    EXPECT_EQ(appPixmapForState(hidden).cacheKey(), appDisabledPixmap(red).cacheKey());
    EXPECT_EQ(appPixmapForState(red).cacheKey(), appPixmap(red).cacheKey());

    // A new icon at a freed icon's address is converted anew.
    red.icon.reset();
    AppDescriptor blue(44);
    blue.icon = solidIcon(16, 16, 0xFF2020E0);
    EXPECT_EQ(QColor(appPixmap(blue).toImage().pixel(8, 8)), QColor(0x20, 0x20, 0xE0));
}

// One canvas, one cell per row; the picture a reviewer opens.
struct Canvas {
    static constexpr int width = 260, rowHeight = 22;
    QImage img;
    int rows = 0;
    explicit Canvas(int n) : img(width, rowHeight * n, QImage::Format_ARGB32) { img.fill(Qt::white); }
    // Hands out the next row, inset by 4 px at both sides, and advances the counter: the third
    // call gives y = 44 and a width of 252. More than n calls would return rectangles below the
    // image.
    QRect next() { return QRect(4, rowHeight * rows++, width - 8, rowHeight); }
};

pd::application_t appRecord(std::uint32_t id, const std::u16string& name)
{
    pd::application_t a;
    a.set_id(id);
    a.set_description(wire::utf16(name));
    return a;
}

pd::endpoint_t endpoint(const char* addr, const char* country)
{
    // mutable_region() would create the region message, so with an empty country it is not called
    // and the endpoint carries no region.
    pd::endpoint_t ep;
    *ep.mutable_host()->mutable_addr() = wire::v4(addr);
    if (*country)
        ep.mutable_region()->set_country_code(country);
    return ep;
}

// Only the first row has the long name, which forces elision against the button; the other rows
// raise the count.
HostAppsStatistics hosts(std::size_t n)
{
    HostAppsStatistics s;
    for (std::size_t i = 0; i < n; ++i) {
        HostAppsRow r;
        r.host = i == 0 ? "a-rather-long-host-name.example.org" : "other.example";
        r.region = "de";
        s.rows.push_back(r);
    }
    return s;
}

TEST(Cells, ApplicationAndHostCellsLayOut)
{
    // The local data store knows three programs.
    CDataProxy* local = rootLocalDataProxy();
    ASSERT_NE(local, nullptr);
    // The names reach the store the way a reply does, through a started session and onPacket, so
    // that findApp and the list cells can look up ids 5 to 7.
    auto sink = std::make_shared<CRecordingSink>();
    local->onSessionStarted(sink);
    pp::app_list_reply_t reply;
    *reply.add_apps() = appRecord(5, u"Firefox Web Browser with a long name");
    *reply.add_apps() = appRecord(6, u"curl");
    *reply.add_apps() = appRecord(7, u"ssh");
    ASSERT_TRUE(local->onPacket(sink, 101, reply.SerializeAsString()));

    // Ten rows for the ten next() calls below; a new cell needs a higher number here.
    Canvas c(10);
    QPainter p(&c.img);
    p.setPen(Qt::black);
    const QPoint away(-1, -1);
    CMoreButtonPainter more;

    AppDescriptor app(5);
    ASSERT_TRUE(local->findApp(5, app));
    const QRect appCell = c.next();
    more.paintApp(&p, appCell, away, app);

    AppsStatistics one, three;
    for (std::uint32_t id : {6u})
        one.rows.push_back(AppStatRow{1, 1, 1, 1, id});
    for (std::uint32_t id : {5u, 6u, 7u})
        three.rows.push_back(AppStatRow{1, 1, 1, 1, id});
    const QRect oneAppCell = c.next();
    more.paintAppList(&p, oneAppCell, away, one);
    const QRect threeAppCell = c.next();
    more.paintAppList(&p, threeAppCell, away, three);
    const QRect noAppCell = c.next();
    more.paintAppList(&p, noAppCell, away, AppsStatistics());

    const QRect namedHost = c.next();
    paintHostCell(&p, namedHost, 0, HostDescriptor::fromNameAndEndpoint("example.org", endpoint("192.0.2.1", "FR")));
    const QRect bareHost = c.next();
    paintHostCell(&p, bareHost, 0, HostDescriptor::fromEndpoint(endpoint("192.0.2.7", "")));
    const QRect unsetHost = c.next();
    paintHostCell(&p, unsetHost, 0, HostDescriptor(IpAdress()));

    // Declarators are evaluated from left to right, so the three rows follow each other in this
    // order.
    const QRect oneHost = c.next(), threeHosts = c.next(), manyHosts = c.next();
    more.paintHostList(&p, oneHost, away, hosts(1));
    more.paintHostList(&p, threeHosts, away, hosts(3));
    more.paintHostList(&p, manyHosts, away, hosts(1200));
    // An image takes one active painter at a time, so this one has to end before the probe
    // painters open further down.
    p.end();
    zvgui_test::savePicture(c.img, QStringLiteral("cells.png"));

    // Looks for ink from an offset into the cell, leaving out 3 px at the top and bottom, which
    // keeps rows 3 to 18 of 22. The columns returned are those of the image, not of the cell.
    const auto text = [&](const QRect& cell, int from) {
        return inkSpan(c.img, QRect(cell.left() + from, cell.top() + 3, cell.width() - from, cell.height() - 6));
    };
    // Picture 16 px, gap 5: names start at 21; flags are 16 px wide too.
    struct Case {
        const char* name;
        QRect cell;
        bool text;
    } cases[] = {{"one app", appCell, true},
                 {"app list of one", oneAppCell, true},
                 {"app list of three", threeAppCell, true},
                 {"named host", namedHost, true},
                 {"bare host", bareHost, true},
                 {"unset host", unsetHost, false},
                 {"host list of one", oneHost, true}};
    for (const Case& k : cases) {
        // Scanning from 16 and not from 21 makes stray ink in the gap fail the test. Cells start
        // at x = 4, so a name has to begin between 25 and 27; the 2 px leave room for the first
        // letter's own margin.
        const int first = text(k.cell, 16).first;
        if (k.text) {
            EXPECT_GE(first, k.cell.left() + 21) << k.name;
            EXPECT_LE(first, k.cell.left() + 23) << k.name;
        } else {
            EXPECT_EQ(first, -1) << k.name;
        }
    }
    EXPECT_EQ(inkSpan(c.img, noAppCell).first, -1) << "an empty list draws nothing";
    // The flag of a host without a country is still drawn.
    EXPECT_NE(QColor(c.img.pixel(unsetHost.left() + 8, unsetHost.center().y())), QColor(Qt::white));

    // One entry: the name runs to the cell's end (elided there), no button.
    EXPECT_GT(text(appCell, 21).second, appCell.right() - 20);
    EXPECT_EQ(QColor(c.img.pixel(oneHost.right() - 3, oneHost.center().y())), QColor(Qt::white))
        << "no button for one host";
    // Three applications: the button at its pixmap size at the right, the name ends 5 px before it.
    const QRect appButton(more.buttonTopLeft(threeAppCell), more.size());
    // QRect::right() is the last column inside the rectangle, so equal values mean that button and
    // cell end on the same column.
    EXPECT_EQ(appButton.right(), threeAppCell.right());
    EXPECT_NE(QColor(c.img.pixel(appButton.center())), QColor(Qt::white));
    // The scan continues across the button, so this also demands that nothing in the button's
    // scanned rows is dark enough to count as ink.
    EXPECT_LE(text(threeAppCell, 21).second, appButton.left() - 5);
    EXPECT_GT(text(threeAppCell, 21).second, appButton.left() - 30) << "the long name is elided up to the button";
    // Host lists: the button sized to its text (the widest count), right-aligned.
    for (const QRect& cell : {threeHosts, manyHosts}) {
        // The button's width is asked for with a painter on the same image. It closes at the end
        // of each pass, before the next one opens.
        QPainter probe(&c.img);
        const QPoint tl = more.buttonTopLeft(cell, &probe);
        // Position plus width is one past the last column, hence left() + width(), which is 256
        // for these cells, and not right(), which is 255.
        EXPECT_EQ(tl.x() + more.sizeHint(&probe).width(), cell.left() + cell.width());
        EXPECT_NE(QColor(c.img.pixel(tl.x() + 2, cell.center().y())), QColor(Qt::white));
        EXPECT_LE(text(cell, 21).second, tl.x() - 5);
    }
    EXPECT_EQ(CMoreButtonPainter::buttonText(999), QStringLiteral("+999 more"));
}

// The button of a host list, drawn alone.
QImage hostListButton(std::size_t hostCount)
{
    QImage img(120, 22, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    CMoreButtonPainter more;
    HostAppsStatistics h = hosts(hostCount);
    // Without names, the pictures for different counts can differ only through the button.
    for (auto& r : h.rows)
        r.host.clear();
    more.paintHostList(&p, img.rect(), QPoint(-1, -1), h);
    p.end();
    // Keeps columns 40 to 119 and so cuts off the flag at the left.
    return img.copy(40, 0, 80, 22);
}

TEST(Cells, ButtonCountStopsAt999)
{
    // 1000 hosts leave 999 others beside the one shown, which is where the count stops; 999 hosts
    // leave 998 and must still read differently.
    EXPECT_EQ(hostListButton(1000), hostListButton(5000)) << "999 others and more read the same";
    EXPECT_NE(hostListButton(1000), hostListButton(999));
}

TEST(Cells, AppListWithoutAnApplicationDrawsNothing)
{
    // The store supplies no application for the id -1.
    QImage img(200, 22, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    CMoreButtonPainter more;
    AppsStatistics apps;
    // The unknown id comes first. With a second row the list would otherwise get a button, so a
    // blank result shows that the button is left out as well.
    apps.rows.push_back(AppStatRow{1, 1, 1, 1, 0xFFFFFFFFu});
    apps.rows.push_back(AppStatRow{1, 1, 1, 1, 5});
    more.paintAppList(&p, img.rect(), QPoint(-1, -1), apps);
    p.end();
    QImage blank(200, 22, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so both images need the fill before they can be compared.
    blank.fill(Qt::white);
    EXPECT_EQ(img, blank);
}

TEST(Cells, GeometryOfTheHotSpots)
{
    CMoreButtonPainter more;
    const QRect cell(10, 20, 200, 25);
    // The 16 px icon is centred in a height of 25: (25 - 16) / 2 is 4 in whole pixels, and 20 + 4
    // gives the 24.
    EXPECT_EQ(CMoreButtonPainter::leadingIconRect(cell), QRect(10, 24, 16, 16));
    EXPECT_EQ(CMoreButtonPainter::leadingRowRect(cell), QRect(10, 24, 200, 16));
    const QRect b = more.buttonRect(cell);
    EXPECT_EQ(b.size(), more.size());
    EXPECT_EQ(b.right(), cell.right());
    EXPECT_EQ(b.top(), 20 + (25 - more.size().height()) / 2);
    EXPECT_EQ(more.buttonTopLeft(cell), b.topLeft());

    QMouseEvent inside(QEvent::MouseMove, QPointF(b.center()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent outside(QEvent::MouseMove, QPointF(cell.topLeft()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Nothing has been hovered yet, so a pointer on the button would change the state and one at
    // the cell's corner would not.
    EXPECT_TRUE(more.hoverStateWouldChange(cell, &inside));
    EXPECT_FALSE(more.hoverStateWouldChange(cell, &outside));
}

TEST(Cells, AddressLines)
{
    Canvas c(3);
    QPainter p(&c.img);
    p.setPen(Qt::black);
    const QRect ip = c.next(), mac = c.next(), unset = c.next();
    paintIpAddressLine(&p, ip, IpAdress(wire::v4("203.0.113.9")));
    paintMacAddressLine(&p, mac, QStringLiteral("00:1A:2B:3C:4D:5E"));
    paintIpAddressLine(&p, unset, IpAdress());
    p.end();
    zvgui_test::savePicture(c.img, QStringLiteral("address_lines.png"));

    for (const QRect& r : {ip, mac}) {
        EXPECT_NE(QColor(c.img.pixel(r.left() + 6, r.center().y())), QColor(Qt::white)) << "the picture at the left";
        // Starts just past the 16 px picture, so only the text is measured.
        const auto span = inkSpan(c.img, QRect(r.left() + 17, r.top(), r.width() - 17, r.height()));
        EXPECT_GE(span.first, r.left() + 21);
        EXPECT_LE(span.first, r.left() + 23);
    }
    EXPECT_EQ(inkSpan(c.img, QRect(unset.left() + 17, unset.top(), unset.width() - 17, unset.height())).first, -1);
    EXPECT_FALSE(countryFlagPixmap("").isNull());
    // The country code is matched without regard to case; comparing pixels lets the two pictures
    // be separate pixmaps.
    EXPECT_EQ(countryFlagPixmap("DE").toImage(), countryFlagPixmap("de").toImage());
}

}  // namespace
