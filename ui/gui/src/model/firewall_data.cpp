/*
 * Keeps one service's firewall under a single mutex: the last info record, the last reported state
 * and mode, and the values the user has edited. Session messages enter through the handlers, which
 * bring the held values up to date and settle the pending flags. setEnabled, setMode and
 * setAppBlocked only mark differences; sendChanges turns the marks into modify requests and clears
 * them without waiting for a reply. A refusal then reaches onInfoModifyReply, which puts back the
 * reported value and holds the refused mode until takeRefusedMode collects it.
 */
#include "firewall_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <mutex>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {
// Where a rule stands against what the service holds.
enum class RuleChange { inStep, addPending, removePending };

// An entry in the rules map means the application is blocked, unless its change is removePending.
struct AppRuleEntry {
    pd::filter_rule_t rule;
    // inStep as the default matters: entries that the service's rule lists create through
    // operator[] must not be sent back as changes.
    RuleChange change = RuleChange::inStep;
};
}  // namespace

struct CFirewallData::Private {
    // Not recursive: a method holding it must not call another public method that locks.
    // refreshPending and followInfo take no lock themselves and expect the caller to hold it.
    mutable std::mutex lock;
    bool infoReceived = false;
    pd::filter_info_t info;
    std::int32_t lastError = pd::filter_action_t::no_error_k;
    bool enabled = true;
    std::int32_t mode = pd::filter_info_t::mode_off_k;
    // sendChanges clears both flags, so false can also mean that the change was sent and not yet
    // reported.
    bool enabledChanged = false;
    bool modeChanged = false;
    // The state and mode the service last reported, each from the last record that
    // carried it: its updates are partial (a modify reply may carry only the mode,
    // an update only the state), so `info` alone does not hold both.
    bool reportedEnabled = true;
    std::int32_t reportedMode = pd::filter_info_t::mode_off_k;
    // The last mode the service refused and why (a filter_action_t error); not set:
    // none since the page last took it.
    std::int32_t refusedMode = pd::filter_info_t::mode_not_set_k;
    std::int32_t refusedError = pd::filter_action_t::no_error_k;
    std::map<std::uint32_t, AppRuleEntry> rules;
    // Keyed by application id, so it holds at most one flow per application until the page takes
    // them.
    BlockedFlowsMap blockedFlows;

    // A pending flag means the held value differs from what the service reported.
    void refreshPending()
    {
        // Going back to the reported value cancels the change: with off reported, setMode to ask
        // raises modeChanged, and setMode to off lowers it again, so the next commit sends no
        // mode.
        enabledChanged = enabled != reportedEnabled;
        modeChanged = mode != reportedMode;
    }

    // A report only settles pending changes; it never makes one, so nothing is
    // sent again that no user change asked for.
    void followInfo()
    {
        // Each half is taken only when the record carries it. With a mode edit pending, a record
        // with only a state leaves the edit pending; a record with a mode replaces it.
        if (info.has_state()) {
            enabled = info.state() == pd::filter_info_t::fw_enabled_k;
            reportedEnabled = enabled;
        }
        if (info.has_mode()) {
            mode = info.mode();
            reportedMode = mode;
        }
        // The old flag has to stay in the condition. After ask is sent while off is still
        // reported, the values differ with the flag down; a comparison alone would raise it on a
        // state-only update and send the mode again.
        enabledChanged = enabledChanged && enabled != reportedEnabled;
        modeChanged = modeChanged && mode != reportedMode;
    }

    // The application id is the key of the rules map, so a rule without one is refused here; its
    // id would read as the field's default and file the rule under a wrong key.
    static bool appRule(const pd::filter_rule_t& r)
    {
        return r.type() == pd::filter_rule_t::app_k && r.has_app_rule() && r.app_rule().has_app_id();
    }
};

CFirewallData::CFirewallData() : d(std::make_unique<Private>()) {}
CFirewallData::~CFirewallData() = default;

void CFirewallData::requestData(const MessageSinkPtr& session)
{
    if (!session)
        return;
    pp::filter_info_request_t info;
    info.set_request_id(1);
    session->send(info, pt::filter_info_request_k);
    pp::filter_rules_list_request_t rules;
    rules.set_request_id(1);
    session->send(rules, pt::filter_rules_list_request_k);
}

void CFirewallData::onInfoReply(const pp::filter_info_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // A reply is taken as the whole picture, unlike an update: both halves are overwritten and
    // uncommitted edits of state and mode are dropped.
    d->info = msg.info();
    d->enabled = d->info.state() == pd::filter_info_t::fw_enabled_k;
    d->mode = d->info.mode();
    d->reportedEnabled = d->enabled;
    d->reportedMode = d->mode;
    d->infoReceived = true;
    d->enabledChanged = false;
    d->modeChanged = false;
}

void CFirewallData::onInfoUpdate(const pp::filter_info_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    const auto& a = msg.action();
    // A record without an error clears the previous one, so lastError describes the latest record
    // only.
    d->lastError = a.has_error() ? a.error() : pd::filter_action_t::no_error_k;
    d->info = a.info();
    d->followInfo();
}

void CFirewallData::onInfoModifyReply(const pp::filter_info_modify_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (msg.has_applied()) {
        d->info = msg.applied().info();
        d->lastError = msg.applied().has_error() ? msg.applied().error() : pd::filter_action_t::no_error_k;
        d->followInfo();
    }
    // Tested apart from the applied part and after it, so when a reply has both, the failed part's
    // error is the one kept.
    if (msg.has_failed()) {
        const auto& f = msg.failed();
        d->lastError = f.has_error() ? f.error() : pd::filter_action_t::no_error_k;
        // A refused change leaves the service as it was: what it last reported
        // holds, even when its last record carried only the other half.
        if (f.info().has_mode()) {
            // Example: off is reported, ask was sent and refused. refusedMode becomes ask, mode
            // returns to off, and isEnabled is untouched unless the record also names a state. A
            // refusal with no error of its own is stored as failed_k.
            d->refusedMode = f.info().mode();
            d->refusedError = f.has_error() ? f.error() : pd::filter_action_t::failed_k;
            d->mode = d->reportedMode;
            d->modeChanged = false;
        }
        if (f.info().has_state()) {
            d->enabled = d->reportedEnabled;
            d->enabledChanged = false;
        }
    }
}

void CFirewallData::onRulesReply(const pp::filter_rules_list_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // Merges into the map: entries the reply does not list stay. Only the rule part is assigned,
    // so a pending removal survives and isAppBlocked keeps answering false for it.
    for (const auto& r : msg.rules())
        if (Private::appRule(r))
            d->rules[r.app_rule().app_id()].rule = r;
}

void CFirewallData::onRulesUpdate(const pp::filter_rules_list_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& a : msg.actions()) {
        const auto& r = a.rule();
        if (!Private::appRule(r))
            continue;
        if (a.action() == pd::filter_rule_action_t::add_k)
            d->rules[r.app_rule().app_id()].rule = r;
        else if (a.action() == pd::filter_rule_action_t::remove_k)
            d->rules.erase(r.app_rule().app_id());
    }
}

void CFirewallData::onRulesModifyReply(const pp::filter_rules_list_modify_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // A rule made by setAppBlocked has no id. Copying the one from the reply lets a later removal
    // carry it, since sendChanges sends the stored rule whole.
    for (const auto& a : msg.applied())
        if (a.action() == pd::filter_rule_action_t::add_k && Private::appRule(a.rule()))
            d->rules[a.rule().app_rule().app_id()].rule.set_id(a.rule().id());
}

void CFirewallData::onBlockedFlows(const pp::blocked_flow_list_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& a : msg.actions()) {
        if (a.action() != pd::blocked_flow_action_t::blocked_k)
            continue;
        const auto& remote = a.info().flow().remote();
        // emplace keeps the first flow of an application: if application 7 is blocked at two
        // addresses before the page takes the map, the first address stays.
        d->blockedFlows.emplace(a.info().app_id(),
                                BlockedFlowInfo{IpAdress(remote.host().addr()),
                                                remote.has_region() ? remote.region().country_code() : std::string()});
    }
}

// The end of a session changes nothing here; state, mode, rules and pending edits remain readable.
void CFirewallData::onSessionStopped(const MessageSinkPtr&) {}

void CFirewallData::clear()
{
    std::lock_guard<std::mutex> lk(d->lock);
    // Pending rule changes go with the rules, while state, mode and their flags are kept.
    d->rules.clear();
    d->blockedFlows.clear();
}

void CFirewallData::sendChanges(const MessageSinkPtr& session)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (d->enabledChanged || d->modeChanged) {
        pp::filter_info_modify_request_t req;
        req.set_request_id(1);
        auto* act = req.mutable_action();
        act->set_action(pd::filter_action_t::update_k);
        // Only the halves that changed are set, so the request does not restate the other one.
        auto* info = act->mutable_info();
        bool send = true;
        // Example: disabled and off are reported, then setEnabled(true, ask) changes both, and one
        // record carries the enabled state together with ask.
        if (d->enabledChanged && d->modeChanged) {
            if (d->enabled) {
                info->set_state(pd::filter_info_t::fw_enabled_k);
            } else {
                info->set_state(pd::filter_info_t::fw_disabled_k);
                d->mode = pd::filter_info_t::mode_off_k;
            }
            if (pd::filter_info_t_modes_e_IsValid(d->mode))
                info->set_mode(static_cast<pd::filter_info_t_modes_e>(d->mode));
        } else if (d->enabledChanged) {
            if (d->enabled)
                info->set_state(pd::filter_info_t::fw_enabled_k);
            else
                send = false;
        } else if (pd::filter_info_t_modes_e_IsValid(d->mode)) {
            // This branch also carries switching off, which setEnabled stores as a change of mode
            // alone. The mode is held as a plain integer, hence the validity test before the cast.
            info->set_mode(static_cast<pd::filter_info_t_modes_e>(d->mode));
        }
        // Lowered at sending, not at the reply, so a second commit in between does not repeat the
        // request.
        d->enabledChanged = false;
        d->modeChanged = false;
        if (send && session)
            session->send(req, pt::filter_info_modify_request_k);
    }
    pp::filter_rules_list_modify_request_t rules;
    for (auto it = d->rules.begin(); it != d->rules.end();) {
        auto& e = it->second;
        if (e.change != RuleChange::inStep) {
            auto* a = rules.add_actions();
            a->set_action(e.change == RuleChange::addPending ? pd::filter_rule_action_t::add_k
                                                             : pd::filter_rule_action_t::remove_k);
            *a->mutable_rule() = e.rule;
        }
        // The entry goes at once, without waiting for the reply. Its rule was copied into the
        // request above, because the reference dies with the erase.
        if (e.change == RuleChange::removePending) {
            it = d->rules.erase(it);
            continue;
        }
        e.change = RuleChange::inStep;
        ++it;
    }
    if (session)
        session->send(rules, pt::filter_rules_list_modify_request_k);
}

bool CFirewallData::isEnabled() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->enabled;
}

std::int32_t CFirewallData::mode() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->mode;
}

// The mode in the service's last info record, where mode() gives the user's choice even before it
// is committed. The four mode tests below build on this one.
std::int32_t CFirewallData::serviceMode() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->info.mode();
}

bool CFirewallData::isClickToBlockMode() const { return serviceMode() == pd::filter_info_t::mode_click_to_block_k; }
bool CFirewallData::isBlockAllMode() const { return serviceMode() == pd::filter_info_t::mode_block_all_k; }
bool CFirewallData::isAskMode() const { return serviceMode() == pd::filter_info_t::mode_ask_to_connect_k; }
bool CFirewallData::isOffMode() const { return serviceMode() == pd::filter_info_t::mode_off_k; }

bool CFirewallData::isInfoReceived() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->infoReceived;
}

// Not the opposite of isEnabled: with fw_other_product_k both return false, and
// isDisabledByProduct returns true.
bool CFirewallData::isSystemFirewallOff() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->info.state() == pd::filter_info_t::fw_disabled_k;
}

bool CFirewallData::isDisabledByProduct(QString* product) const
{
    std::lock_guard<std::mutex> lk(d->lock);
    const bool by = d->info.state() == pd::filter_info_t::fw_other_product_k;
    if (by && product != nullptr)
        *product = utf16BytesToQString(d->info.product().display_name());
    return by;
}

bool CFirewallData::hasEventLogError() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->lastError == pd::filter_action_t::event_log_off_k;
}

void CFirewallData::acknowledgeError()
{
    std::lock_guard<std::mutex> lk(d->lock);
    // Replacing the value is enough to make hasEventLogError false; a later record with
    // event_log_off_k makes it true again.
    d->lastError = pd::filter_action_t::failed_k;
}

bool CFirewallData::takeRefusedMode(std::int32_t* mode, std::int32_t* error)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (d->refusedMode == pd::filter_info_t::mode_not_set_k)
        return false;
    if (mode)
        *mode = d->refusedMode;
    if (error)
        *error = d->refusedError;
    // mode_not_set_k marks the slot as empty, so the next call returns false until another mode is
    // refused. A refusal that comes before the take replaces the earlier one.
    d->refusedMode = pd::filter_info_t::mode_not_set_k;
    d->refusedError = pd::filter_action_t::no_error_k;
    return true;
}

bool CFirewallData::isAppBlocked(std::uint32_t appId) const
{
    std::lock_guard<std::mutex> lk(d->lock);
    auto it = d->rules.find(appId);
    // A block still waiting for commit already counts, and an unblock still waiting no longer
    // does, so views show the user's choice at once.
    return it != d->rules.end() && it->second.change != RuleChange::removePending;
}

bool CFirewallData::hasBlockedFlows() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return !d->blockedFlows.empty();
}

bool CFirewallData::takeBlockedFlows(BlockedFlowsMap& out)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (d->blockedFlows.empty())
        return false;
    // The swap hands over the flows and leaves this map empty. It needs an empty map from the
    // caller; otherwise the flows stay here.
    if (out.empty() && &out != &d->blockedFlows)
        out.swap(d->blockedFlows);
    return true;
}

// Switching off leaves enabled true and changes only the mode: from enabled with ask,
// setEnabled(false, ...) gives mode off and modeChanged, and the mode argument is ignored.
void CFirewallData::setEnabled(bool on, std::int32_t mode)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (on == d->enabled)
        return;
    if (on) {
        d->enabled = true;
        if (mode != pd::filter_info_t::mode_not_set_k)
            d->mode = mode;
    } else {
        // Switching off is sent as the off mode.
        d->mode = pd::filter_info_t::mode_off_k;
    }
    d->refreshPending();
}

void CFirewallData::setMode(std::int32_t mode, bool)
{
    std::lock_guard<std::mutex> lk(d->lock);
    if (mode == d->mode)
        return;
    d->mode = mode;
    d->refreshPending();
}

void CFirewallData::setAppBlocked(std::uint32_t appId, bool blocked)
{
    std::lock_guard<std::mutex> lk(d->lock);
    auto it = d->rules.find(appId);
    if (it == d->rules.end()) {
        AppRuleEntry e;
        e.rule.set_type(pd::filter_rule_t::app_k);
        e.rule.mutable_app_rule()->set_app_id(appId);
        e.change = blocked ? RuleChange::addPending : RuleChange::removePending;
        d->rules.emplace(appId, std::move(e));
        return;
    }
    auto& e = it->second;
    // For a rule the service already has, blocking again only withdraws a pending removal. A block
    // that was not yet sent is simply erased when undone, so the service hears of neither step.
    if (e.change != RuleChange::addPending)
        e.change = blocked ? RuleChange::inStep : RuleChange::removePending;
    else if (!blocked)
        d->rules.erase(it);
}
