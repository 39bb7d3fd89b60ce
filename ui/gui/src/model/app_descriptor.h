#pragma once
// The copyable value record of one application that views receive.
#include "icon_decoder.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace zorvane::libpkt::data {
class application_t;
class application_type_t;
class application_t_verification_t;
}  // namespace zorvane::libpkt::data

class AppDescriptor {
public:
    explicit AppDescriptor(std::int32_t id = -1);
    explicit AppDescriptor(const zorvane::libpkt::data::application_t& app);
    // A copy starts with the scan-pending mark clear.
    AppDescriptor(const AppDescriptor& other);
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): assign returns at once on itself
    AppDescriptor& operator=(const AppDescriptor& other) { return assign(other); }
    // Copies every field, the scan-pending mark included.
    AppDescriptor& assign(const AppDescriptor& other);

    void update(const zorvane::libpkt::data::application_t& app);

    QString displayName() const;
    bool isInactive() const;

    std::int32_t id = -1;
    QString path;
    QString fileName;
    QString publisher;
    QString description;
    bool hidden = false;
    std::int64_t lastSeen = 0;
    std::uint64_t size = 0;
    std::array<std::uint32_t, 4> version{};
    // Decoded icon, shared between copies (never changed once made); null: fallback icon.
    std::shared_ptr<const AppIcon> icon;
    // Resource path of the icon a view shows without one of its own.
    const char* fallbackIcon() const { return id == 1 ? ":/Apps/sysApp.png" : ":/Apps/winApp.png"; }
    bool scanPending = false;

    // The type and verification as the service sent them; the empty messages before.
    const zorvane::libpkt::data::application_type_t& appType() const;
    const zorvane::libpkt::data::application_t_verification_t& verification() const;
    void setAppType(const zorvane::libpkt::data::application_type_t& type);

private:
    // Shared between copies and replaced whole, never changed in place: a copy costs
    // no message copy, and the record's users need no generated header.
    struct Messages;
    std::shared_ptr<const Messages> messages_;
};
