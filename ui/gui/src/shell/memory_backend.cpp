#include "memory_backend.h"

#include "language_info.h"

void CMemoryRootSettings::load()
{
    ++loads;
    for (const MemoryServer& s : servers)
        emit serverAdded(&s);
    emit skinUpdated();
}

void CMemoryRootSettings::setLanguage(const QString& code)
{
    lang = code;
    emit langUpdated();
    CLanguageInfo::instance().changeLanguage(code);
}

QList<ServerRecord> CMemoryRootSettings::remoteServers() const
{
    QList<ServerRecord> l;
    for (const MemoryServer& s : servers)
        l << &s;
    return l;
}

bool CMemoryRootSettings::isServerEnabled(ServerRecord record) const
{
    return record && static_cast<const MemoryServer*>(record)->enabled;
}

const MemoryServer* CMemoryRootSettings::addServer(const MemoryServer& s)
{
    servers.push_back(s);
    emit serverAdded(&servers.back());
    return &servers.back();
}

void CMemoryRootSettings::updateServer(const MemoryServer* record, const MemoryServer& newState)
{
    emit serverUpdating(record, &newState);
    *const_cast<MemoryServer*>(record) = newState;
    emit serverUpdated(record);
}

void CMemoryRootSettings::removeServer(const MemoryServer* record)
{
    emit serverRemoving(record);
    servers.remove_if([record](const MemoryServer& s) { return &s == record; });
}

void CRecordingConnection::storeViews(CRootSettings* settings)
{
    auto* memory = qobject_cast<CMemoryRootSettings*>(settings);
    if (!memory)
        return;
    if (!record_) {
        ++memory->localViewsStored;
        return;
    }
    MemoryServer copy = *static_cast<const MemoryServer*>(record_);
    ++copy.views;
    memory->updateServer(static_cast<const MemoryServer*>(record_), copy);
}

std::unique_ptr<CRootSettings> CMemoryRootBackend::createSettings()
{
    auto s = std::make_unique<CMemoryRootSettings>();
    if (prepare)
        prepare(*s);
    settings = s.get();
    return s;
}

CRootConnection* CMemoryRootBackend::createLocalConnection(CRootSettings*)
{
    created << QStringLiteral("local");
    return new CRecordingConnection(nullptr);
}

CRootConnection* CMemoryRootBackend::createRemoteConnection(CRootSettings*, ServerRecord record)
{
    created << static_cast<const MemoryServer*>(record)->name;
    return new CRecordingConnection(record);
}
