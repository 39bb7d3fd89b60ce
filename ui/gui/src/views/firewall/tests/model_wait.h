#pragma once
// The firewall model reads the store in a task: its rows are there once the read is applied.
#include <firewall/firewall_model.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

inline void settle(const CFirewallModel& model)
{
    if (!model.isPulling())
        return;
    QSignalSpy done(&model, &CFirewallModel::refreshed);
    ASSERT_TRUE(done.wait(10000)) << "the model's read did not come back";
}

inline void refreshNow(CFirewallModel& model)
{
    model.refresh();
    settle(model);
}
