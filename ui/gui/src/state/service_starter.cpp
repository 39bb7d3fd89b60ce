#include "service_starter.h"

#include <libplatform/services/service_control.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <string>

CServiceStarter::CServiceStarter(QObject* parent)
    : QObject(parent)
{
}

CServiceStarter::~CServiceStarter() = default;

void CServiceStarter::start()
{
    if (running_)
        return;
    running_ = true;
    QPointer<CServiceStarter> self(this);
    QThread* worker = QThread::create([self] {
        std::string refusal;
        const bool ok = zorvane::libplatform::services::request_start(serviceName, refusal);
        const QString text = QString::fromStdString(refusal);
        // The starter may be gone by now (its overlay faded out): then nobody hears it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok, text] {
                if (!self)
                    return;
                self->running_ = false;
                emit self->finished(ok, text);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}
