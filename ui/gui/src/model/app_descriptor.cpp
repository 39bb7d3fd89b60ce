/*
 * Turns a service application message into a plain value record and answers the questions views
 * ask of it. Copying goes through assign, and the two protobuf messages sit behind a shared
 * pointer that update and setAppType point at a new object, so a copy taken earlier keeps what it
 * had.
 */
#include "app_descriptor.h"

#include "ip_address.h"
#include "model_events.h"

#include <libcore/time/clock.h>
#include <libpkt/proto/common/common.pb.h>

struct AppDescriptor::Messages {
    zorvane::libpkt::data::application_type_t appType;
    zorvane::libpkt::data::application_t_verification_t verification;
};

AppDescriptor::AppDescriptor(std::int32_t id_) : id(id_) {}

AppDescriptor::AppDescriptor(const zorvane::libpkt::data::application_t& app) { update(app); }

AppDescriptor::AppDescriptor(const AppDescriptor& other)
{
    assign(other);
    scanPending = false;
}

// The fields are copied by hand, and the copy constructor and operator= both rely on it: a new
// field must be added here or copies lose it.
AppDescriptor& AppDescriptor::assign(const AppDescriptor& o)
{
    if (this == &o)
        return *this;
    id = o.id;
    path = o.path;
    fileName = o.fileName;
    publisher = o.publisher;
    description = o.description;
    hidden = o.hidden;
    lastSeen = o.lastSeen;
    size = o.size;
    version = o.version;
    icon = o.icon;
    messages_ = o.messages_;
    scanPending = o.scanPending;
    return *this;
}

// The texts and lastSeen keep their old value when the message omits them, while id, size, version
// and icon are overwritten each time.
void AppDescriptor::update(const zorvane::libpkt::data::application_t& app)
{
    id = static_cast<std::int32_t>(app.id());
    size = app.size();
    version = {app.version().major(), app.version().minor(), app.version().build(), app.version().revision()};
    icon.reset();
    if (app.has_icon_data() && !app.icon_data().empty())
        icon = decodeIconResource(app.icon_data());
    if (app.has_path())
        path = utf16BytesToQString(app.path());
    if (app.has_filename())
        fileName = utf16BytesToQString(app.filename());
    if (app.has_publisher())
        publisher = utf16BytesToQString(app.publisher());
    if (app.has_description())
        description = utf16BytesToQString(app.description());
    if (app.has_last_seen_timestamp())
        lastSeen = app.last_seen_timestamp();
    auto m = std::make_shared<Messages>();
    m->appType = app.type();
    m->verification = app.verification();
    messages_ = std::move(m);
    scanPending = false;
    hidden = false;
}

QString AppDescriptor::displayName() const
{
    if (!description.isEmpty())
        return description;
    if (!fileName.isEmpty())
        return fileName;
    return QString::number(id);
}

bool AppDescriptor::isInactive() const
{
    // A lastSeen of 0 means that no time is known, so the app does not count as inactive.
    if (lastSeen == 0)
        return false;
    const std::int64_t age = zorvane::libcore::clock::wall_seconds() - lastSeen;
    // 604800 is 7 * 86400: outside test mode an app seen exactly seven days ago is still active,
    // and one second more makes it inactive.
    return age > (CModelEvents::instance().testMode() ? 600 : 604800);
}

// The reference can dangle once update, setAppType or an assignment replaces the messages of this
// record.
const zorvane::libpkt::data::application_type_t& AppDescriptor::appType() const
{
    return messages_ ? messages_->appType : zorvane::libpkt::data::application_type_t::default_instance();
}

const zorvane::libpkt::data::application_t_verification_t& AppDescriptor::verification() const
{
    return messages_ ? messages_->verification
                     : zorvane::libpkt::data::application_t_verification_t::default_instance();
}

void AppDescriptor::setAppType(const zorvane::libpkt::data::application_type_t& type)
{
    // Starts from a copy of the old pair, so the verification survives the change of type.
    auto m = messages_ ? std::make_shared<Messages>(*messages_) : std::make_shared<Messages>();
    m->appType = type;
    messages_ = std::move(m);
}
