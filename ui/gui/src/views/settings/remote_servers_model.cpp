/*
 * Shows remote servers as a one-column table and collects edits to them until commit. A row pairs
 * a pointer to its record in the store, null for a server not yet added, with a private copy that
 * the editing methods change and mark. Removals of stored servers wait in a second list. commit
 * adds, updates and removes in the store, while the store's serverRemoving signal drops a row
 * whose record is going away.
 */
#include "remote_servers_model.h"

#include <settings/local_settings.h>

#include <QPixmap>

namespace {
// Goes through QString, so Unicode white space is cut too, not just the ASCII kind.
std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }
}  // namespace

CRemoteServersModel::CRemoteServersModel(CLocalSettings* store, QObject* parent)
    : QAbstractTableModel(parent), store_(store)
{
    if (!store_)
        return;
    // The row keeps the record's address, so the store has to leave a record in place until it
    // signals its removal.
    for (const RemoteServer& s : store_->servers())
        rows.push_back(ServerRow{&s, s, false, false});
    QObject::connect(store_, &CLocalSettings::serverRemoving, this, &CRemoteServersModel::storedRemoving);
}

int CRemoteServersModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows.size()); }

int CRemoteServersModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant CRemoteServersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows.size()))
        return 0;
    const ServerRow& r = rows[std::size_t(index.row())];
    if (role == Qt::DisplayRole)
        return QString::fromStdString(r.server.name());
    if (role == Qt::DecorationRole) {
        static const QPixmap picture(QStringLiteral(":/SettingsDialog/monitor.png"));
        return picture;
    }
    return {};
}

Qt::ItemFlags CRemoteServersModel::flags(const QModelIndex& index) const { return QAbstractTableModel::flags(index); }

// Points at the working copy, uncommitted edits included; removing a row can invalidate it.
const CRemoteServersModel::RemoteServer* CRemoteServersModel::serverAt(int row) const
{
    if (row < 0 || row >= int(rows.size()))
        return nullptr;
    return &rows[std::size_t(row)].server;
}

void CRemoteServersModel::mergeIntoRow(int row, const RemoteServer& partial)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    ServerRow& r = rows[std::size_t(row)];
    bool any = false;
    if (partial.has_name()) {
        r.server.set_name(trimmed(partial.name()));
        any = true;
    }
    if (partial.has_host()) {
        r.server.set_host(trimmed(partial.host()));
        any = true;
    }
    if (partial.has_default_port()) {
        r.server.set_default_port(partial.default_port());
        any = true;
    }
    if (partial.has_port()) {
        r.server.set_port(partial.port());
        any = true;
    }
    if (partial.has_password_hash()) {
        r.server.set_password_hash(partial.password_hash());
        any = true;
    }
    // Comes after the hash branch, so when a partial carries both, the entered password wins.
    if (partial.has_entered_password()) {
        // A new password: whatever was kept for the old one goes.
        r.server.set_entered_password(partial.entered_password());
        r.server.clear_password_hash();
        r.server.clear_scram_salt();
        r.server.clear_scram_iterations();
        r.server.clear_scram_salted_password();
        any = true;
    }
    if (partial.has_enabled()) {
        r.server.set_enabled(partial.enabled());
        any = true;
    }
    if (any) {
        r.modified = true;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

// The row has no stored record, which is what makes commit add it. The result is the new row
// count, one more than the new row's index.
int CRemoteServersModel::appendServer()
{
    beginResetModel();
    ServerRow r;
    r.server.set_name("");
    r.server.set_host("");
    r.server.set_password_hash("");
    r.modified = true;
    rows.push_back(std::move(r));
    endResetModel();
    return int(rows.size());
}

void CRemoteServersModel::removeServerRow(int row)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    beginResetModel();
    // A row that never reached the store just disappears; a stored one is queued and stays in the
    // store until commit.
    if (rows[std::size_t(row)].stored)
        removedServers.push_back(rows[std::size_t(row)].stored);
    rows.erase(rows.begin() + row);
    endResetModel();
}

void CRemoteServersModel::forgetCertificate(int row)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    ServerRow& r = rows[std::size_t(row)];
    // The flag is needed besides the cleared field, as commit takes the pin from the store and not
    // from this copy.
    r.forgetPin = true;
    r.server.clear_cert_sha256();
    r.modified = true;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

bool CRemoteServersModel::certificateForgotten(int row) const
{
    return row >= 0 && row < int(rows.size()) && rows[std::size_t(row)].forgetPin;
}

void CRemoteServersModel::commit()
{
    if (!store_)
        return;
    for (ServerRow& r : rows) {
        // Disabling acts on the copy alone: the row keeps its own flag, so once host and secret
        // are filled in, a later commit can write it enabled.
        RemoteServer copy = r.server;
        if (copy.host().empty() || !hasSignInSecret(copy))
            copy.set_enabled(false);
        if (!r.stored) {
            copy.clear_cert_sha256();
            // Keeping the returned pointer makes the next commit update this record instead of
            // adding a second one.
            r.stored = store_->addServer(copy);
            r.modified = false;
            continue;
        }
        if (!r.modified)
            continue;
        // The pin is the store's: one learnt while the dialog was open stays, unless the
        // user forgot it here.
        if (!r.forgetPin && r.stored->has_cert_sha256())
            copy.set_cert_sha256(r.stored->cert_sha256());
        else
            copy.clear_cert_sha256();
        // Views come from the store, since no method here edits them. mutable_views marks the
        // field as present even when it stays empty, hence the clear when the record had none.
        copy.mutable_views()->CopyFrom(r.stored->views());
        if (!r.stored->has_views())
            copy.clear_views();
        store_->updateServer(r.stored, copy);
        r.modified = false;
        r.forgetPin = false;
    }
    // Removing emits serverRemoving, which storedRemoving also sees; take the list first.
    std::deque<const RemoteServer*> removed;
    removed.swap(removedServers);
    for (const RemoteServer* s : removed)
        store_->removeServer(s);
}

void CRemoteServersModel::storedRemoving(const RemoteServer* s)
{
    for (auto it = removedServers.begin(); it != removedServers.end();)
        it = (*it == s) ? removedServers.erase(it) : it + 1;
    // When commit removes a record, its row is gone already, so nothing matches and no reset
    // happens.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].stored == s) {
            beginResetModel();
            rows.erase(rows.begin() + std::ptrdiff_t(i));
            endResetModel();
            return;
        }
}
