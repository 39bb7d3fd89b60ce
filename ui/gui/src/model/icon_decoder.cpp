/*
 * Turns the bytes of an icon resource into top-down ARGB pixels, or passes PNG data through
 * undecoded. For a bitmap it reads the header, works out where palette, colour rows and mask rows
 * lie, and rejects the input if they don't fit. After that the pixel loops can index without
 * further size checks, and the mask supplies transparency when the alpha channel doesn't.
 */
#include "icon_decoder.h"

#include <cstring>

namespace {
// The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
// sign bit.
std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
constexpr int maxSide = 256;
}  // namespace

std::shared_ptr<const AppIcon> decodeIconResource(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        auto icon = std::make_shared<AppIcon>();
        // Width and height stay 0 for a PNG, so callers must test png before using argb.
        icon->png = bytes;
        return icon;
    }
    if (size < 40)
        return nullptr;
    const std::uint32_t headerSize = u32(data);
    const auto width = static_cast<std::int32_t>(u32(data + 4));
    const auto height2 = static_cast<std::int32_t>(u32(data + 8));
    const std::uint16_t bpp = u16(data + 14);
    const std::uint32_t compression = u32(data + 16);
    const std::uint32_t clrUsed = u32(data + 32);
    if (headerSize < 40 || headerSize > size || compression != 0)
        return nullptr;
    // The stored height counts colour rows plus mask rows, so it must be even: 64 means a picture
    // 32 rows high. The side limit also keeps the size sums below small.
    if (width <= 0 || width > maxSide || height2 <= 0 || height2 % 2 != 0 || height2 / 2 > maxSide)
        return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return nullptr;
    const int h = height2 / 2;
    // A colour count of 0 means the full palette, for example 16 entries at 4 bits.
    const std::size_t colors = bpp <= 8 ? (clrUsed != 0 ? clrUsed : (1u << bpp)) : 0;
    if (bpp <= 8 && colors > (1u << bpp))
        return nullptr;
    // Rows are padded to whole 4-byte units. Ten pixels at 24 bits are 240 bits, which round up to
    // 8 units or 32 bytes.
    const std::size_t xorStride = ((std::size_t(width) * bpp + 31) / 32) * 4;
    const std::size_t andStride = ((std::size_t(width) + 31) / 32) * 4;
    const std::size_t paletteAt = headerSize;
    const std::size_t xorAt = paletteAt + colors * 4;
    const std::size_t andAt = xorAt + xorStride * h;
    const bool hasMask = andAt + andStride * h <= size;
    // The mask may be missing just for 32-bit icons, which can carry their own alpha.
    if (andAt > size || (!hasMask && bpp != 32))
        return nullptr;

    auto icon = std::make_shared<AppIcon>();
    icon->width = width;
    icon->height = h;
    icon->argb.resize(std::size_t(width) * h);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so output row 0 reads stored row h - 1.
        const unsigned char* row = data + xorAt + xorStride * (h - 1 - y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t px = 0;
            if (bpp == 32) {
                const unsigned char* p = row + std::size_t(x) * 4;
                px = std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
                anyAlpha = anyAlpha || p[3] != 0;
            } else if (bpp == 24) {
                const unsigned char* p = row + std::size_t(x) * 3;
                px = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            } else {
                const std::size_t bit = std::size_t(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8
                // and uses shift 4, and x = 3 starts at bit 12 and uses shift 0.
                const unsigned shift = static_cast<unsigned>(8 - bpp - bit % 8);
                const unsigned index = (row[bit / 8] >> shift) & ((1u << bpp) - 1);
                // An index beyond a short palette leaves the pixel 0, and the mask then makes it
                // black or transparent.
                if (index < colors) {
                    const unsigned char* c = data + paletteAt + std::size_t(index) * 4;
                    px = 0xFF000000u | c[2] << 16 | c[1] << 8 | c[0];
                }
            }
            icon->argb[std::size_t(y) * width + x] = px;
        }
    }
    // One non-zero alpha byte is enough to trust the alpha channel and skip the mask.
    if (bpp == 32 && anyAlpha)
        return icon;
    for (int y = 0; y < h && hasMask; ++y) {
        const unsigned char* row = data + andAt + andStride * (h - 1 - y);
        for (int x = 0; x < width; ++x) {
            // A set mask bit makes the pixel fully transparent, a clear one fully opaque.
            if ((row[x / 8] >> (7 - x % 8)) & 1)
                icon->argb[std::size_t(y) * width + x] = 0;
            else
                icon->argb[std::size_t(y) * width + x] |= 0xFF000000u;
        }
    }
    return icon;
}
