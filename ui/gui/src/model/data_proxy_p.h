#pragma once
// The private part of CDataProxy, shared by its two source files.
#include "alert_settings_data.h"
#include "alerts_data.h"
#include "apps_data.h"
#include "data_proxy.h"
#include "firewall_data.h"
#include "flows_data.h"
#include "hostnames_data.h"
#include "network_data.h"
#include "service_settings_data.h"
#include "traffic_types_data.h"

#include <libpkt/proto/common/common.pb.h>

#include <deque>
#include <mutex>
#include <shared_mutex>

struct CDataProxy::Private {
    explicit Private(CDataProxy* q)
        : alerts(q), history1s(q, &hostnames, 1), history30s(q, &hostnames, 30), history600s(q, &hostnames, 600)
    {}

    std::recursive_mutex dataLock;
    MessageSinkPtr session;
    CAppsData apps;
    CTrafficTypesData trafficTypes;
    CAlertsData alerts;
    CHostnamesData hostnames;
    // Readers share it: a long query of a worker task does not hold up the GUI thread's
    // queries, which wait at most for one message's insert. glibc's default rwlock lets a
    // reader in while a writer waits, so a waiting insert does not queue the GUI thread
    // behind the task either.
    mutable std::shared_mutex historyLock;
    CTrafficHistory history1s;
    CTrafficHistory history30s;
    CTrafficHistory history600s;
    CAlertSettingsData alertSettings;
    CNetwork network;
    CServiceSettingsData serviceSettings;
    zorvane::libpkt::data::ctrl_service_state_t serviceState;
    CFlowsData flows;
    CFirewallData firewall;
    mutable std::recursive_mutex modifiersLock;
    std::deque<TrafficInterval> incognitoIntervals;
    std::deque<TrafficInterval> idleIntervals;

    CTrafficHistory* series(std::uint32_t resolution)
    {
        switch (resolution) {
        case 1:
            return &history1s;
        case 30:
            return &history30s;
        case 600:
            return &history600s;
        default:
            return nullptr;
        }
    }
};
