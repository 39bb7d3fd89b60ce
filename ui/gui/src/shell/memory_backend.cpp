/*
 * Implements the settings and the connection factory without any storage or network. Servers live
 * in a std::list, and the address of each one's record is its identity, so the manager can match
 * controllers to servers by pointer. Changes are announced through the same signals the manager
 * listens to.
 */
#include "memory_backend.h"

#include "language_info.h"

void CMemoryRootSettings::load()
{
    ++loads;
    for (const MemoryServer& s : servers)
        emit serverAdded(&s.record);
    emit skinUpdated();
}

void CMemoryRootSettings::setLanguage(const QString& code)
{
    lang = code;
    // The new code is stored first, so receivers that read language() already see it.
    emit langUpdated();
    CLanguageInfo::instance().changeLanguage(code);
}

QList<ServerRecord> CMemoryRootSettings::remoteServers() const
{
    QList<ServerRecord> l;
    for (const MemoryServer& s : servers)
        l << &s.record;
    return l;
}

bool CMemoryRootSettings::isServerEnabled(ServerRecord record) const
{
    const MemoryServer* s = serverOf(record);
    return s && s->enabled;
}

const MemoryServer* CMemoryRootSettings::serverOf(ServerRecord record) const
{
    for (const MemoryServer& s : servers)
        if (&s.record == record)
            return &s;
    return nullptr;
}

// A std::list does not move its elements when it grows, so the returned pointer and the announced
// record stay valid until that server is removed.
const MemoryServer* CMemoryRootSettings::addServer(const MemoryServer& s)
{
    servers.push_back(s);
    emit serverAdded(&servers.back().record);
    return &servers.back();
}

void CMemoryRootSettings::updateServer(const MemoryServer* record, const MemoryServer& newState)
{
    // Receivers see the new state before it is written. The assignment then overwrites the element
    // in place, which keeps the record's address and so its link to the controller.
    emit serverUpdating(&record->record, &newState.record);
    *const_cast<MemoryServer*>(record) = newState;
    emit serverUpdated(&record->record);
}

void CMemoryRootSettings::removeServer(const MemoryServer* record)
{
    // Announced first, while the record still exists for receivers to look up.
    emit serverRemoving(&record->record);
    servers.remove_if([record](const MemoryServer& s) { return &s == record; });
}

void CMemoryRootSettings::storeViews(CConnectionController* connection)
{
    // A connection without a server record is the local one.
    if (!connection->serverRecord()) {
        ++localViewsStored;
        return;
    }
    const MemoryServer* s = serverOf(connection->serverRecord());
    if (!s)
        return;
    MemoryServer copy = *s;
    ++copy.views;
    updateServer(s, copy);
}

std::unique_ptr<CRootSettings> CMemoryRootBackend::createSettings()
{
    auto s = std::make_unique<CMemoryRootSettings>();
    // Runs before the manager receives the settings, so the prepared state is there when it calls
    // load().
    if (prepare)
        prepare(*s);
    settings = s.get();
    return s;
}

CConnectionController* CMemoryRootBackend::createLocalConnection(CRootSettings*)
{
    created << QStringLiteral("local");
    return new CRecordingConnection(nullptr);
}

CConnectionController* CMemoryRootBackend::createRemoteConnection(CRootSettings*, ServerRecord record)
{
    const MemoryServer* s = settings ? settings->serverOf(record) : nullptr;
    created << (s ? s->name : QString());
    return new CRecordingConnection(record);
}
