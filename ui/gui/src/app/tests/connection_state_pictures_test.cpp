// The state picture of a connection, as the remote tabs, the tray icon and the window icon
// show it: once its fade is over, each state shows its own picture, with the glasses over it
// while the service is incognito. The pictures are saved for a look.
#include "remote_tabs.h"

#include <controls/remote_state_pixmap.h>

#include <data_proxy.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>

#include "../../model/tests/wire.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include <array>

namespace clk = zorvane::libcore::clock;
namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;

namespace {

constexpr std::int64_t t0 = 1'800'000'000;

std::array<QPixmap, 4> pictures(const QString& normal, const QString& offline, const QString& heavy,
                                const QString& incognito)
{
    return {QPixmap(normal), QPixmap(offline), QPixmap(heavy), QPixmap(incognito)};
}

// The state's picture alone, with the overlay at full strength over it.
QImage expected(const QPixmap& picture, const QPixmap* overlay)
{
    const int h = picture.height();
    QImage out(h, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, picture);
    if (overlay)
        p.drawPixmap(0, 0, *overlay);
    p.end();
    return out;
}

QImage composed(const CStatePixmap& state)
{
    return state.composedPixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Waits out the fade to `picture` and the overlay's fade in or out.
bool settled(const CStatePixmap& state, const QPixmap& picture, bool overlay)
{
    return zvgui_test::waitFor(
        [&] {
            return state.currentPicture().cacheKey() == picture.cacheKey() && state.transitionPos() == 0 &&
                   state.nextPicture().isNull() && state.modificatorOpacity() == (overlay ? 255 : 0);
        },
        5000);
}

}  // namespace

TEST(ConnectionStatePictures, EachStateShowsItsOwnPictureAndTheGlassesWhileIncognito)
{
    CRootGUIManager::instance().secondTimer.stop();
    const struct {
        const char* name;
        std::array<QPixmap, 4> pictures;
    } sets[] = {
        {"tab", pictures(":/Shared/RemoteState/default_small.png", ":/Shared/RemoteState/offline_small.png",
                         ":/Shared/RemoteState/burning_small.png", ":/Shared/RemoteState/glasses_small.png")},
        {"tray", pictures(":/Tray/normal.png", ":/Tray/offline.png", ":/Tray/burning.png", ":/Tray/incognito.png")},
        {"window",
         pictures(":/Taskbar/normal.png", ":/Taskbar/offline.png", ":/Taskbar/burning.png", ":/Taskbar/incognito.png")},
    };
    // The program sets the pictures as it builds its widgets, before the event loop runs the
    // state machines; a later set (while they run) must show the same.
    for (const bool running : {false, true})
        for (const auto& set : sets) {
            SCOPED_TRACE(set.name);
            SCOPED_TRACE(running ? "pictures set while the machines run" : "pictures set before the event loop");
            clk::manual_clock_t clock(t0 * 1000);
            wire::Signed s;
            for (const QPixmap& p : set.pictures)
                ASSERT_FALSE(p.isNull());
            CRemoteStatePixmap state(nullptr);
            if (running)
                QCoreApplication::processEvents();
            state.setStatePixmaps(set.pictures);
            QCoreApplication::processEvents();
            const auto check = [&](const char* what, int picture, bool incognito) {
                SCOPED_TRACE(what);
                state.updateState();
                ASSERT_TRUE(settled(state, set.pictures[std::size_t(picture)], incognito));
                const QImage got = composed(state);
                EXPECT_EQ(got, expected(set.pictures[std::size_t(picture)], incognito ? &set.pictures[3] : nullptr));
                if (!running)
                    zvgui_test::savePicture(got, QStringLiteral("connection_state_%1_%2.png").arg(set.name, what));
            };
            check("offline", 1, false);
            state.setDataProxy(s.proxy.get());
            check("normal", 0, false);
            pp::traffic_data_update_t u;
            u.mutable_data()->set_timestamp(std::uint32_t(t0 - 1));
            u.mutable_data()->set_block(wire::block32({{5, {{"10.0.0.1", 3, 400'000'000, 0}}}}));
            ASSERT_TRUE(s.feed(112, u));
            check("heavy", 2, false);
            pp::traffic_modifiers_update_reply_t inc;
            inc.mutable_applied()->set_start(std::uint32_t(t0 - 100));
            inc.mutable_applied()->set_type(pd::traffic_modifier_t::incognito_k);
            ASSERT_TRUE(s.feed(164, inc));
            ASSERT_TRUE(s.proxy->isIncognito());
            check("heavy_incognito", 2, true);
            // 5 seconds after the last heavy second the picture is the normal one again.
            clock.step(6000);
            check("normal_incognito", 0, true);
        }
    // The remote tab's picture of a connection that is not signed in.
    CRemoteStatePixmap tab(nullptr);
    tab.setStatePixmaps(sets[0].pictures);
    QCoreApplication::processEvents();
    tab.updateState();
    ASSERT_TRUE(settled(tab, sets[0].pictures[1], false));
    EXPECT_EQ(composed(tab), expected(sets[0].pictures[1], nullptr));
    zvgui_test::savePicture(composed(tab), QStringLiteral("connection_state_tab_offline_remote.png"));
}
