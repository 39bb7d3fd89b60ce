#pragma once
// The settings dialog's working copy of the remote server list; OK writes the
// differences back to the settings store.
#include <gui/settings.pb.h>

#include <QAbstractTableModel>

#include <deque>

class CLocalSettings;

class CRemoteServersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using RemoteServer = ZV::Gui::Settings::RemoteServer;

    // Without a store the list starts empty and commit writes nothing.
    explicit CRemoteServersModel(CLocalSettings* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const RemoteServer* serverAt(int row) const;
    void mergeIntoRow(int row, const RemoteServer& partial);
    int appendServer();
    void removeServerRow(int row);
    // The pin learnt at a first sign-in is dropped at OK, so the next sign-in asks again.
    void forgetCertificate(int row);
    bool certificateForgotten(int row) const;
    void commit();

private:
    struct ServerRow {
        const RemoteServer* stored = nullptr;
        RemoteServer server;
        bool modified = false;
        bool forgetPin = false;
    };

    // A record that leaves the store by another path must not be written through later.
    void storedRemoving(const RemoteServer* s);

    CLocalSettings* store_;
    std::deque<ServerRow> rows;
    std::deque<const RemoteServer*> removedServers;
};
