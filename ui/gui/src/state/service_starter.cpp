/*
 * Hands one start request at a time to a worker and turns its answer into finished(); the worker
 * touches no member, so running_ needs no lock.
 */
#include "service_starter.h"

#include <libplatform/services/service_control.h>

#include <link/off_gui_thread.h>

#include <string>
#include <utility>

CServiceStarter::CServiceStarter(QObject* parent) : QObject(parent) {}

CServiceStarter::~CServiceStarter() = default;

void CServiceStarter::start()
{
    if (running_)
        return;
    // Set before the hand-over, so a second click finds the request under way and returns.
    running_ = true;
    runOffGuiThread(
        this,
        [] {
            zorvane::libplatform::error_t refusal;
            const bool ok = zorvane::libplatform::services::request_start(serviceName, refusal);
            return std::make_pair(ok, QString::fromStdString(refusal.what));
        },
        // A starter gone by now (its overlay faded out) hears nothing.
        [this](const std::pair<bool, QString>& answer) {
            running_ = false;
            emit finished(answer.first, answer.second);
        });
}
