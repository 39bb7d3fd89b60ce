#pragma once
// Included by a test program whose widgets ask the root manager for the language (the
// fonts, the calendar): the root manager's in-memory settings, with the new-version
// check kept on loopback and off.
#include <gtest/gtest.h>

#include <QApplication>

#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>

namespace zvgui_test {

class QuietRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        CRootGUIManager& root = CRootGUIManager::instance();
        if (auto* s = qobject_cast<CMemoryRootSettings*>(root.localSettings()))
            s->updateAddress = "https://127.0.0.1:9/";
        QApplication::processEvents();
        root.versionCheckTimer()->stop();
    }
};

inline const auto* quietRoot = ::testing::AddGlobalTestEnvironment(new QuietRoot);

}  // namespace zvgui_test
