#pragma once
// "Start the service": asks systemd, over the system bus, to start the service's unit on
// behalf of the user (polkit decides whether the user may). The request runs off the GUI
// thread, so the window stays responsive while polkit asks; the answer comes back as
// finished(), on the thread that made the starter.
#include <QObject>
#include <QString>

class CServiceStarter : public QObject {
    Q_OBJECT
public:
    // The unit of the control service.
    static constexpr const char* serviceName = "Zorvane";

    explicit CServiceStarter(QObject* parent = nullptr);
    ~CServiceStarter() override;

    bool isRunning() const { return running_; }

public slots:
    // Nothing while a request is under way.
    void start();

signals:
    // ok: systemd took the request; otherwise refusal says why (systemd's or the bus's words).
    void finished(bool ok, const QString& refusal);

private:
    bool running_ = false;
};
