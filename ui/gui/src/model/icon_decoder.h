#pragma once
// Application icons as the service sends them (the format of an icon
// resource): decoded here, every read checked against the bytes given.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AppIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // rows top-down, 0xAARRGGBB
    std::string png;                  // a PNG-compressed icon, left for QImage to decode
};

// Null for bytes that do not form an icon (the views then show the fallback icon).
std::shared_ptr<const AppIcon> decodeIconResource(const std::string& bytes);
