/*
 * Holds the records of a server's applications, fills them from replies and updates, and queues
 * the outcome of virus scans until takeScanResults collects it. Replies and updates go through
 * updateEntry, which merges one app into the map. Id -1 stands for no app; id 1 is the system
 * entry, a fixed record built in the constructor that updateEntry skips. The mutex is not
 * recursive, so requests and notifications go out while it is not held.
 */
#include "apps_data.h"

#include "model_events.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

CAppsData::CAppsData() : system_(1)
{
    system_.description = QStringLiteral("System");
    pd::application_type_t type;
    type.set_type(2);
    system_.setAppType(type);
}

void CAppsData::onSessionStarted(const MessageSinkPtr& session)
{
    MessageSinkPtr s;
    {
        std::lock_guard<std::mutex> lk(lock_);
        session_ = session;
        s = session_;
    }
    if (s) {
        pp::app_list_request_t req;
        req.set_request_id(1);
        s->send(req, zorvane::libpkt::types::app_list_request_k);
    }
}

// Needs lock_ held. The map's operator[] creates the record of an app that is seen for the first
// time.
void CAppsData::updateEntry(const pd::application_t& app)
{
    if (app.id() == 1)
        return;
    apps_[app.id()].update(app);
}

void CAppsData::onReply(const pp::app_list_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(lock_);
    for (const auto& app : msg.apps())
        updateEntry(app);
}

void CAppsData::onUpdate(const pp::app_list_update_t& msg)
{
    std::lock_guard<std::mutex> lk(lock_);
    for (const auto& act : msg.actions())
        updateEntry(act.info().app());
}

void CAppsData::onModifyReply(const pp::app_list_modify_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(lock_);
    // The bool of a scan result is true unless the verification status is failed. updateEntry then
    // also takes back the scan-pending mark, through AppDescriptor::update.
    for (const auto& act : msg.applied()) {
        const auto& app = act.info().app();
        if (act.action() == pd::application_action_t::verify_k)
            scanResults.emplace_back(static_cast<std::int32_t>(app.id()),
                                     app.verification().status() != pd::application_t::verification_t::failed_k);
        updateEntry(app);
    }
    // A scan the service could not run (no scanner, no file) is answered too: the
    // user asked, so a failed scan is reported like a finished one.
    for (const auto& act : msg.failed()) {
        apps_[act.info().app().id()].scanPending = false;
        if (act.action() == pd::application_action_t::verify_k)
            scanResults.emplace_back(static_cast<std::int32_t>(act.info().app().id()), false);
    }
}

bool CAppsData::findApp(std::int32_t id, AppDescriptor& out) const
{
    if (id == -1)
        return false;
    // system_ does not change after the constructor and systemHidden is atomic, so this branch
    // needs no lock.
    if (id == 1) {
        out.assign(system_);
        out.hidden = systemHidden;
        return true;
    }
    // An unknown id still gives true, with a record that holds just the id and so shows the number
    // as its name. assign carries over the scan-pending mark, which the copy constructor would
    // clear.
    std::lock_guard<std::mutex> lk(lock_);
    auto it = apps_.find(static_cast<std::uint32_t>(id));
    if (it != apps_.end())
        out.assign(it->second);
    else
        out.assign(AppDescriptor(id));
    return true;
}

// Appends to out without emptying it. With apps 4, 7 and 9 stored, a start of 4 adds 7 and 9, and
// a start of -1 adds all three.
void CAppsData::appsAfter(std::int32_t id, std::deque<std::int32_t>& out) const
{
    std::lock_guard<std::mutex> lk(lock_);
    // A start before the first id (-1) counts as 0.
    const std::uint32_t after = id < 0 ? 0u : static_cast<std::uint32_t>(id);
    for (auto it = apps_.upper_bound(after); it != apps_.end(); ++it)
        out.push_back(it->second.id);
}

void CAppsData::takeScanResults(std::deque<std::pair<std::int32_t, bool>>& out)
{
    out.clear();
    std::lock_guard<std::mutex> lk(lock_);
    // The swap hands each waiting result over once and leaves the queue empty.
    out.swap(scanResults);
}

bool CAppsData::hasHiddenApps() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return !hidden_.empty();
}

bool CAppsData::isHidden(std::int32_t id) const
{
    if (id == -1)
        return false;
    if (id == 1)
        return systemHidden;
    std::lock_guard<std::mutex> lk(lock_);
    return hidden_.count(id) != 0;
}

void CAppsData::setHidden(std::int32_t id, bool hidden)
{
    if (id == -1)
        return;
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (id == 1) {
            systemHidden = hidden;
        } else {
            auto it = apps_.find(static_cast<std::uint32_t>(id));
            if (it != apps_.end())
                it->second.hidden = hidden;
        }
        // Kept apart from the records, so isHidden also answers for an app without one. Id 1 is
        // entered as well, which lets hasHiddenApps count the system entry.
        if (hidden)
            hidden_.insert(id);
        else
            hidden_.erase(id);
    }
    // Sent after the lock is released: a listener that calls back into this store would otherwise
    // block on lock_.
    CModelEvents::instance().notifyResetNeeded();
}

void CAppsData::clearAppMarks()
{
    systemHidden = false;
    {
        std::lock_guard<std::mutex> lk(lock_);
        for (auto& [k, d] : apps_)
            d.hidden = false;
        hidden_.clear();
    }
    CModelEvents::instance().notifyResetNeeded();
}

void CAppsData::requestVirusScan(std::int32_t id)
{
    if (id == 1)
        return;
    MessageSinkPtr s;
    {
        std::lock_guard<std::mutex> lk(lock_);
        s = session_;
    }
    if (s) {
        pp::app_list_modify_request_t req;
        req.set_request_id(1);
        auto* act = req.add_actions();
        act->set_action(pd::application_action_t::verify_k);
        act->mutable_info()->mutable_app()->set_id(static_cast<std::uint32_t>(id));
        s->send(req, zorvane::libpkt::types::app_list_modify_request_k);
    }
    std::lock_guard<std::mutex> lk(lock_);
    apps_[static_cast<std::uint32_t>(id)].scanPending = true;
}

// Drops just the records. Hidden ids, waiting scan results and the session stay, also when
// CDataProxy empties its stores for a new session.
void CAppsData::clear()
{
    std::lock_guard<std::mutex> lk(lock_);
    apps_.clear();
}
