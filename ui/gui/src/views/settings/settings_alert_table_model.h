#pragma once
// The security tab's table: the fourteen alert handlers in a fixed order, each with its
// on/off and desktop-notification flags, and working copies of the two handlers' options.
// Edits stay here until the settings dialog applies them.
#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDataProxy;

// Held through pointers: only the users of the two option sets include their messages.
namespace zorvane::libpkt::alerts::settings {
class ipnet_mntr_settings_t;
class overall_traffic_settings_t;
}  // namespace zorvane::libpkt::alerts::settings

class CSettingsAlertTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = 256,
        EnabledRole = 257,
        NotificationRole = 258,
        SetEnabledRole = 259,
        SetNotificationRole = 260,
    };

    // The handler ids in the order of the rows.
    static const std::vector<std::int32_t>& handlerOrder();

    // The proxy is kept only once its alert settings have been received.
    explicit CSettingsAlertTableModel(CDataProxy* proxy, QObject* parent = nullptr);
    ~CSettingsAlertTableModel() override;

    CDataProxy* proxy() const { return proxy_; }
    int enabledCount() const { return enabledCount_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void setAllEnabled(bool on);
    void reload();
    // Writes the rows and the option copies that differ from what was loaded into the
    // store; the caller sends them with CDataProxy::commitChanges.
    void commit();

    const zorvane::libpkt::alerts::settings::overall_traffic_settings_t& trafficLimitSettings() const;
    const zorvane::libpkt::alerts::settings::ipnet_mntr_settings_t& networkDeviceSettings() const;
    void setTrafficLimitSettings(const zorvane::libpkt::alerts::settings::overall_traffic_settings_t& s);
    void setNetworkDeviceSettings(const zorvane::libpkt::alerts::settings::ipnet_mntr_settings_t& s);

signals:
    void enabledCountChanged(int count);

private:
    struct Row {
        std::int32_t id;
        bool enabled;
        bool notification;
    };

    CDataProxy* proxy_ = nullptr;
    std::vector<Row> rows_;
    std::vector<Row> loaded_;
    int enabledCount_ = 0;
    // Never null.
    std::unique_ptr<zorvane::libpkt::alerts::settings::overall_traffic_settings_t> traffic_;
    std::unique_ptr<zorvane::libpkt::alerts::settings::ipnet_mntr_settings_t> ipnet_;
    std::string loadedTraffic_;
    std::string loadedIpnet_;
};
