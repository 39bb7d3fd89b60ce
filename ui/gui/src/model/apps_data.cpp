#include "apps_data.h"

#include "model_hooks.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

CAppsData::CAppsData() : m_system(1)
{
    m_system.description = QStringLiteral("System");
    m_system.appType.set_type(2);
}

void CAppsData::onSessionStarted(const MessageSinkPtr& session)
{
    MessageSinkPtr s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_session = session;
        s = m_session;
    }
    if (s) {
        pp::app_list_request_t req;
        req.set_request_id(1);
        s->send(req, zorvane::libpkt::types::app_list_request_k);
    }
}

void CAppsData::updateEntry(const pd::application_t& app)
{
    if (app.id() == 1)
        return;
    m_apps[app.id()].update(app);
}

void CAppsData::onMessage(const MessageSinkPtr&, const google::protobuf::MessageLite& msg, std::uint32_t type)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (type == 101) {
        if (const auto* m = dynamic_cast<const pp::app_list_reply_t*>(&msg))
            for (const auto& app : m->apps())
                updateEntry(app);
    } else if (type == 102) {
        if (const auto* m = dynamic_cast<const pp::app_list_update_t*>(&msg))
            for (const auto& act : m->actions())
                updateEntry(act.info().app());
    } else if (type == 104) {
        if (const auto* m = dynamic_cast<const pp::app_list_modify_reply_t*>(&msg)) {
            for (const auto& act : m->applied()) {
                const auto& app = act.info().app();
                if (act.action() == pd::application_action_t::verify_k)
                    m_scanResults.emplace_back(static_cast<std::int32_t>(app.id()),
                                               app.verification().status() != 2);
                updateEntry(app);
            }
            for (const auto& act : m->failed())
                m_apps[act.info().app().id()].scanPending = false;
        }
    }
}

bool CAppsData::findApp(std::int32_t id, AppDescriptor& out) const
{
    if (id == -1)
        return false;
    if (id == 1) {
        out.assign(m_system);
        out.hidden = m_systemHidden;
        return true;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_apps.find(static_cast<std::uint32_t>(id));
    if (it != m_apps.end())
        out.assign(it->second);
    else
        out.assign(AppDescriptor(id));
    return true;
}

void CAppsData::appsAfter(std::int32_t id, std::deque<std::int32_t>& out) const
{
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto it = m_apps.upper_bound(static_cast<std::uint32_t>(id)); it != m_apps.end(); ++it)
        out.push_back(it->second.id);
}

void CAppsData::takeScanResults(std::deque<std::pair<std::int32_t, bool>>& out)
{
    out.clear();
    std::lock_guard<std::mutex> lk(m_lock);
    out.swap(m_scanResults);
}

bool CAppsData::hasHiddenApps() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return !m_hidden.empty();
}

bool CAppsData::isHidden(std::int32_t id) const
{
    if (id == -1)
        return false;
    if (id == 1)
        return m_systemHidden;
    std::lock_guard<std::mutex> lk(m_lock);
    return m_hidden.count(id) != 0;
}

void CAppsData::setHidden(std::int32_t id, bool hidden)
{
    if (id == -1)
        return;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (id == 1) {
            m_systemHidden = hidden;
        } else {
            auto it = m_apps.find(static_cast<std::uint32_t>(id));
            if (it != m_apps.end())
                it->second.hidden = hidden;
        }
        if (hidden)
            m_hidden.insert(id);
        else
            m_hidden.erase(id);
    }
    ModelHooks::resetNeeded();
}

void CAppsData::clearAppMarks()
{
    m_systemHidden = false;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto& [k, d] : m_apps)
            d.hidden = false;
        m_hidden.clear();
    }
    ModelHooks::resetNeeded();
}

void CAppsData::requestVirusScan(std::int32_t id)
{
    if (id == 1)
        return;
    MessageSinkPtr s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        s = m_session;
    }
    if (s) {
        pp::app_list_modify_request_t req;
        req.set_request_id(1);
        auto* act = req.add_actions();
        act->set_action(pd::application_action_t::verify_k);
        act->mutable_info()->mutable_app()->set_id(static_cast<std::uint32_t>(id));
        s->send(req, zorvane::libpkt::types::app_list_modify_request_k);
    }
    std::lock_guard<std::mutex> lk(m_lock);
    m_apps[static_cast<std::uint32_t>(id)].scanPending = true;
}

void CAppsData::clear()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_apps.clear();
}
