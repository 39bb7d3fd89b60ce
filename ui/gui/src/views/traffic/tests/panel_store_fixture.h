#pragma once
// A real store fed as the service would, for the side panels' tests: traffic updates and
// application names through the wire, the clock stood at N.
#include "../../../model/tests/wire.h"

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr std::int64_t N = 1'700'006'400;

class PanelStoreTest : public ::testing::Test {
protected:
    zorvane::libcore::clock::manual_clock_t clock{N * 1000};
    wire::Signed s;

    static void traffic(wire::Signed& to, std::int64_t t, const std::vector<wire::App>& apps)
    {
        zorvane::libpkt::proto::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(t));
        u.mutable_data()->set_block(wire::block32(apps));
        ASSERT_TRUE(to.feed(112, u));
    }
    void traffic(std::int64_t t, const std::vector<wire::App>& apps) { traffic(s, t, apps); }
    static void name(wire::Signed& to, std::int32_t id, const std::u16string& text)
    {
        zorvane::libpkt::proto::app_list_reply_t apps;
        auto* a = apps.add_apps();
        a->set_id(id);
        a->set_description(wire::utf16(text));
        ASSERT_TRUE(to.feed(101, apps));
    }
    void name(std::int32_t id, const std::u16string& text) { name(s, id, text); }
};
