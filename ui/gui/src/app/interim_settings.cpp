/*
 * Keeps the shell's few settings in memory and mirrors them to an INI file. Each setter stores its
 * value and calls changed(), which marks the object dirty and writes the whole set at once; load()
 * fills the fields without marking them dirty. Skin and language are also passed on to their
 * shared info objects, and listeners are told by signal. The backend at the end hands out these
 * settings and a local connection that only records.
 */
#include "interim_settings.h"

#include <shell/language_info.h>
#include <shell/memory_backend.h>
#include <shell/skin_info.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcSettings, "zorvane.settings")

QString CInterimSettings::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation))
        .filePath(QStringLiteral("Zorvane/client/shell.conf"));
}

CInterimSettings::CInterimSettings(const QString& path) : m_path(path) {}

void CInterimSettings::load()
{
    // With no file yet the members keep the values they have, but the skin is still applied and
    // announced.
    if (!QFileInfo::exists(m_path)) {
        CSkinInfo::instance().setSkin(m_skin);
        emit skinUpdated();
        return;
    }
    QSettings s(m_path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        qCWarning(lcSettings) << "settings file" << m_path
                              << "is damaged; keeping what could be read, defaults for the rest";
    bool ok = false;
    m_language = s.value("language").toString();
    const auto number = [&](const char* key, qint64 fallback) {
        const qint64 v = s.value(key).toLongLong(&ok);
        // A missing or malformed entry gives the fallback: follow=abc fails the conversion and
        // yields 0, while follow=3 yields 3.
        return ok ? v : fallback;
    };
    m_snooze = time_t(number("snoozeStart", 0));
    m_nextCheck = time_t(number("nextVersionCheck", 0));
    m_follow = int(number("follow", 0));
    m_skin = int(number("skin", 0));
    m_version.status = uint(number("newVersion/status", 0));
    m_version.major = uint(number("newVersion/major", 0));
    m_version.minor = uint(number("newVersion/minor", 0));
    m_version.build = uint(number("newVersion/build", 0));
    m_version.url = QUrl(s.value("newVersion/url").toString());
    const QString address = s.value("updateAddress").toString();
    // An address of another scheme, or none at all, leaves the built-in https one in place.
    if (address.startsWith("https://"))
        m_updateAddress = address;
    CSkinInfo::instance().setSkin(m_skin);
    emit skinUpdated();
}

void CInterimSettings::save()
{
    if (!m_dirty)
        return;
    const QString dir = QFileInfo(m_path).path();
    if (!QDir().mkpath(dir)) {
        qCWarning(lcSettings) << "cannot create the configuration folder" << dir << "- settings not saved";
        return;
    }
    // updateAddress is not written here; QSettings keeps the keys it is not given, so an address
    // already in the file survives a save.
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue("language", m_language);
    s.setValue("snoozeStart", qint64(m_snooze));
    s.setValue("nextVersionCheck", qint64(m_nextCheck));
    s.setValue("follow", m_follow);
    s.setValue("skin", m_skin);
    s.setValue("newVersion/status", m_version.status);
    s.setValue("newVersion/major", m_version.major);
    s.setValue("newVersion/minor", m_version.minor);
    s.setValue("newVersion/build", m_version.build);
    s.setValue("newVersion/url", m_version.url.toString());
    s.sync();
    // sync() forces the write now so that its status can be tested. On failure the dirty flag
    // stays set, and the next save() tries again.
    if (s.status() != QSettings::NoError) {
        qCWarning(lcSettings) << "cannot write the settings file" << m_path;
        return;
    }
    // Only the file's owner may read or write it.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    m_dirty = false;
}

void CInterimSettings::changed()
{
    m_dirty = true;
    save();
}

void CInterimSettings::setLanguage(const QString& code)
{
    m_language = code;
    // The code is written before the listeners and CLanguageInfo hear of it, so a restart that
    // follows can read it.
    changed();
    emit langUpdated();
    CLanguageInfo::instance().changeLanguage(code);
}

void CInterimSettings::setSnoozeStart(time_t t)
{
    m_snooze = t;
    changed();
}

void CInterimSettings::setNextVersionCheck(time_t t)
{
    m_nextCheck = t;
    changed();
}

void CInterimSettings::setNewVersion(const VersionDetails& d)
{
    m_version = d;
    changed();
}

void CInterimSettings::setFollowFlags(int flags)
{
    m_follow = flags;
    changed();
}

void CInterimSettings::setSkin(int index)
{
    m_skin = index;
    changed();
    emit skinUpdated();
    CSkinInfo::instance().setSkin(index);
}

std::unique_ptr<CRootSettings> CInterimBackend::createSettings()
{
    return std::make_unique<CInterimSettings>();
}

// No service link yet: a connection that only records what it is asked.
CRootConnection* CInterimBackend::createLocalConnection(CRootSettings*)
{
    return new CRecordingConnection(nullptr);
}

CRootConnection* CInterimBackend::createRemoteConnection(CRootSettings*, ServerRecord)
{
    return nullptr;
}
