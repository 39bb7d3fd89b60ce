#pragma once
// The copyable value record of one application that views receive.
#include "icon_decoder.h"

#include <libpkt/proto/common/common.pb.h>

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class AppDescriptor {
public:
    explicit AppDescriptor(std::int32_t id = -1);
    explicit AppDescriptor(const zorvane::libpkt::data::application_t& app);
    // A copy starts with the scan-pending mark clear.
    AppDescriptor(const AppDescriptor& other);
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
    zorvane::libpkt::data::application_type_t appType;
    std::array<std::uint32_t, 4> version{};
    // Decoded icon, shared between copies (never changed once made); null: fallback icon.
    std::shared_ptr<const AppIcon> icon;
    // Resource path of the icon a view shows without one of its own.
    const char* fallbackIcon() const { return id == 1 ? ":/Apps/sysApp.png" : ":/Apps/winApp.png"; }
    zorvane::libpkt::data::application_t_verification_t verification;
    bool scanPending = false;
};
