// An application's hosts table: the model's columns and roles, and the arrows of the
// byte columns that follow the mouse from row to row, as the screen shows them.
#include <info/app_ip_info_delegate.h>
#include <info/app_ip_info_model.h>
#include <info/mouse_hover_row_updater.h>

#include <controls/country_flag.h>
#include <controls/grid_delegates.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>

namespace {

HostSubRow host(const char* name, const char* country, std::uint64_t in, std::uint64_t out)
{
    HostSubRow h;
    h.host = name;
    h.region = country;
    h.firstBytes = in;
    h.secondBytes = out;
    return h;
}

AppHostsRow summary()
{
    AppHostsRow s;
    s.id = 7;
    s.firstBytes = 5000;
    s.secondBytes = 300;
    // Not sorted by anything: the model keeps this order.
    s.hosts = {host("zeta.example.org", "de", 2048, 10), host("", "", 1, 2), host("alpha.example", "FR", 3u << 20, 0)};
    return s;
}

// Reaches indexes the model would not hand out: rows beyond the hosts.
struct ProbedModel : CAppIpInfoModel {
    using CAppIpInfoModel::createIndex;
};

TEST(AppIpInfoModel, ColumnsAndRoles)
{
    ProbedModel m;
    EXPECT_EQ(m.appId(), -1);
    EXPECT_EQ(m.rowCount(), 0);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    m.setSummary(summary());
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(m.appId(), 7);
    EXPECT_EQ(m.bytesReceived(), 5000u);
    EXPECT_EQ(m.bytesSent(), 300u);
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.columnCount(), 3);

    const QColor names = CSkinInfo::instance().color(121), numbers = CSkinInfo::instance().color(122);
    struct Case {
        int row, column, role;
        QVariant want;
    } cases[] = {
        {0, 0, Qt::DisplayRole, QStringLiteral("zeta.example.org")},
        {2, 0, Qt::DisplayRole, QStringLiteral("alpha.example")},
        {1, 0, Qt::DisplayRole, QString()},
        {0, 1, Qt::DisplayRole, formatBytes(2048)},
        {0, 2, Qt::DisplayRole, formatBytes(10)},
        {2, 1, Qt::DisplayRole, formatBytes(3u << 20)},
        {0, 0, Qt::ForegroundRole, names},
        {0, 1, Qt::ForegroundRole, numbers},
        {0, 2, Qt::ForegroundRole, numbers},
        {0, 1, Qt::DecorationRole, QVariant()},
        {0, 0, Qt::ToolTipRole, QVariant()},
        {3, 0, Qt::DisplayRole, QVariant()},
        {0, 3, Qt::DisplayRole, QVariant()},
    };
    for (const Case& k : cases)
        EXPECT_EQ(m.data(m.index(k.row, k.column), k.role), k.want) << k.row << "," << k.column << " role " << k.role;
    EXPECT_EQ(m.data(m.createIndex(5, 1), Qt::DisplayRole), QVariant()) << "a row beyond the hosts";

    // Flags: the country's, the default one for an empty code.
    const QImage de = m.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(de, CCountryFlag::forCountry(QStringLiteral("de")).pixmap().toImage());
    EXPECT_EQ(m.index(2, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              CCountryFlag::forCountry(QStringLiteral("fr")).pixmap().toImage());
    EXPECT_EQ(m.index(1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              CCountryFlag::defaultFlag().pixmap().toImage());
    EXPECT_NE(de, CCountryFlag::defaultFlag().pixmap().toImage());

    // Fonts by column alone, the number font for an invalid index.
    const QFont name = m.index(0, 0).data(Qt::FontRole).value<QFont>();
    const QFont number = m.data(QModelIndex(), Qt::FontRole).value<QFont>();
    EXPECT_EQ(name.pixelSize(), 11);
    EXPECT_EQ(number.pixelSize(), 11);
    EXPECT_EQ(number.family(), QStringLiteral("Arial"));
    EXPECT_EQ(m.data(m.createIndex(9, 2), Qt::FontRole).value<QFont>(), number);
}

// The table as the application pop-up sets it up.
struct HostsTable {
    CAppIpInfoModel model;
    QTableView view;
    HostsTable()
    {
        model.setSummary(summary());
        view.setObjectName(QStringLiteral("hostsTableView"));
        view.setModel(&model);
        view.horizontalHeader()->hide();
        view.verticalHeader()->hide();
        view.setShowGrid(false);
        const QColor grid = CSkinInfo::instance().color(120);
        view.setItemDelegate(new CCustomGridItemDelegate(&view, grid, grid, 6));
        auto* names = new CCustomSpacingItemDelegate(&view, grid, grid, 6);
        names->leftSpacing = 7;
        names->iconSpacing = 5;
        view.setItemDelegateForColumn(0, names);
        const char* arrows[] = {":/Shared/arrow_down.png", ":/Shared/arrow_up.png"};
        for (int c : {1, 2}) {
            auto* d = new CAppIpInfoDelegate(&view, QPixmap(QString::fromLatin1(arrows[c - 1])), grid, 6);
            d->leftSpacing = 3;
            d->iconSpacing = 1;
            d->rightSpacing = 3;
            view.setItemDelegateForColumn(c, d);
        }
        auto* updater = new MouseHoverRowUpdater(&view);
        updater->setView(&view);
        updater->addColumn(1);
        updater->addColumn(2);
        view.setColumnWidth(0, 150);
        view.setColumnWidth(1, 70);
        view.setColumnWidth(2, 70);
        view.resize(300, 100);
        view.move(40, 40);
    }
    // What the screen shows (no repaint forced, unlike grab()).
    QImage onScreen() const { return QGuiApplication::primaryScreen()->grabWindow(view.viewport()->winId()).toImage(); }
    bool arrowAt(const QImage& img, int row, int column) const
    {
        // The arrow's 9 x 9 square after the left spacing of 3, vertically centred.
        const QRect cell = view.visualRect(model.index(row, column));
        const QRect box(cell.left() + 3, cell.top() + (cell.height() - 9) / 2, 9, 10);
        for (int x = box.left(); x <= box.right(); ++x)
            for (int y = box.top(); y <= box.bottom(); ++y)
                if (img.rect().contains(x, y) && QColor(img.pixel(x, y)).saturation() > 120)
                    return true;
        return false;
    }
    // The arrows on the screen, row by row, as "1" (both arrows) or "0" (none) per row.
    std::string arrows() const
    {
        const QImage img = onScreen();
        std::string s;
        for (int r = 0; r < model.rowCount(); ++r) {
            const bool down = arrowAt(img, r, 1), up = arrowAt(img, r, 2);
            s += down && up ? '1' : (!down && !up ? '0' : '?');
        }
        return s;
    }
    void pointAt(int row)
    {
        // In the host column: the view itself repaints nothing of the byte columns there.
        const QRect cell = view.visualRect(model.index(row, 0));
        QCursor::setPos(view.viewport()->mapToGlobal(cell.center()));
    }
};

TEST(AppIpInfoDelegate, ArrowsFollowTheMouseFromRowToRow)
{
    HostsTable t;
    QCursor::setPos(5, 5);
    t.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.view));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return t.arrows() == "000"; })) << t.arrows();

    t.pointAt(1);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return t.arrows() == "010"; })) << t.arrows();
    zvgui_test::savePicture(t.onScreen(), QStringLiteral("app_hosts_table_hover.png"));
    t.pointAt(0);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return t.arrows() == "100"; })) << t.arrows();
    t.pointAt(2);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return t.arrows() == "001"; })) << t.arrows();
    // Leaving the table takes the last row's arrows away.
    QCursor::setPos(t.view.mapToGlobal(QPoint(-20, -20)));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return t.arrows() == "000"; })) << t.arrows();

    // The numbers stand where they stood with an arrow: its place is kept in every row.
    const QImage img = t.onScreen();
    const auto firstInk = [&](int row, int column) {
        const QRect cell = t.view.visualRect(t.model.index(row, column));
        for (int x = cell.left() + 3 + 9; x < cell.right(); ++x)
            for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
                if (qGray(img.pixel(x, y)) < 200)
                    return x - cell.left();
        return -1;
    };
    for (int row = 0; row < 3; ++row)
        for (int column : {1, 2}) {
            EXPECT_GE(firstInk(row, column), 3 + 9 + 1) << row << "," << column;
            EXPECT_LE(firstInk(row, column), 3 + 9 + 3) << row << "," << column;
        }
}

}  // namespace
