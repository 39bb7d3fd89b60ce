#pragma once
// The local connection's store signed in on a recording sink, filled as a service would
// fill it, and a plain window the bubbles open in.
#include <data_proxy.h>
#include <message_sink.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include <libpkt/proto/common/common.pb.h>

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>

namespace info_test {

struct LocalStore {
    std::shared_ptr<CRecordingSink> sink = std::make_shared<CRecordingSink>();
    CDataProxy* proxy = nullptr;

    // Waits for the root manager's local connection and starts a fresh session on it.
    bool start()
    {
        CRootGUIManager& root = CRootGUIManager::instance();
        if (!zvgui_test::waitFor([&] { return root.localConnection() != nullptr; }))
            return false;
        proxy = root.localConnection()->dataProxy();
        proxy->onSessionStarted(sink);
        sink->take();
        return true;
    }
    bool feed(std::uint32_t type, const google::protobuf::MessageLite& msg)
    {
        return proxy->onPacket(sink, type, msg.SerializeAsString());
    }
};

std::string utf16(const std::u16string& text);
zorvane::libpkt::data::application_t app(std::uint32_t id, const std::u16string& name, const std::u16string& path);
zorvane::libpkt::data::ip_addr_t v4(const char* text);

// A light grey window the bubbles take as parent, shown on the test's X server.
std::unique_ptr<QWidget> window(int w = 700, int h = 520);

// A click as the user makes it: the pointer moves there first (the bubbles look at the
// pointer's place to tell a click inside from one outside).
void click(QWidget* w, QPoint at = QPoint(-1, -1), bool pressOnly = false);

// The bubble drawn over a patch of its parent, for the eye.
QString picture(QWidget* popup, const QString& name);

}  // namespace info_test
