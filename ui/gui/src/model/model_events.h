#pragma once
// What the data model tells the application shell, and the little the shell tells it
// back. The shell connects to the signal and sets the values; the model library
// knows no shell code and calls none.
#include <QObject>

#include <atomic>
#include <mutex>

class CDataProxy;

class CModelEvents : public QObject {
    Q_OBJECT
public:
    static CModelEvents& instance();

    // The data proxy of the connection the main window shows; null when none. Read from
    // worker threads too. The shell clears it before the connection goes away.
    void setActiveDataProxy(CDataProxy* proxy);
    CDataProxy* activeDataProxy() const;

    void setTestMode(bool on) { testMode_ = on; }
    bool testMode() const { return testMode_; }

    // Views must reload; may be raised from any thread.
    void notifyResetNeeded() { emit resetNeeded(); }

signals:
    void resetNeeded();

private:
    CModelEvents() = default;

    mutable std::mutex lock_;
    CDataProxy* activeProxy_ = nullptr;
    std::atomic<bool> testMode_{false};
};
