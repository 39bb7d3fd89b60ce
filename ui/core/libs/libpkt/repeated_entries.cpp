/*
 * Counts the repeated entries in serialised bytes without building the message, and gives up once
 * a limit is passed. count_repeated_entries looks up the shape of the class and lets counter_t
 * walk the wire format, following embedded messages by their shapes. Fields that hold a serialised
 * message of varying class are walked without a shape, by trial. One running count is shared by
 * all nesting levels, so the limit holds for the whole input.
 */
#include <libpkt/repeated_entries.h>

#include <libpkt/parse_peer.h>
#include <libpkt/registry.h>

#include <cstdint>
#include <unordered_map>

namespace zorvane::libpkt {

namespace {

constexpr std::int32_t no_message_k = -1;
constexpr std::uint64_t max_field_number_k = (1u << 29) - 1;

// Bytes fields that carry a serialised message whose class another field
// names (an alert's payload by its handler): their entries are counted without
// a shape, each length-delimited field inside as one.
struct opaque_field_t {
    std::string_view type_name;
    std::uint32_t number;
};
constexpr opaque_field_t opaque_fields_k[] = {
    {"zorvane.libpkt.data.alert_data_t", 6},
    {"zorvane.libpkt.data.alert_handler_t", 3},
    {"zorvane.libpkt.data.alert_handler_info_t", 2},
};
// Deeper than any message those fields carry: below it nothing is allocated.
constexpr int max_opaque_depth_k = 8;

bool is_opaque(std::string_view type_name, std::uint32_t number)
{
    for (const auto& f : opaque_fields_k)
        if (f.type_name == type_name && f.number == number)
            return true;
    return false;
}

// The index is built on the first call and then reused. Its values are positions in wire_shapes(),
// the same numbers that wire_field_t::message uses, so walk accepts either.
int shape_index(std::string_view type_name)
{
    static const std::unordered_map<std::string_view, int> index = [] {
        std::unordered_map<std::string_view, int> m;
        const auto shapes = wire_shapes();
        for (std::size_t i = 0; i < shapes.size(); ++i)
            m.emplace(shapes[i].type_name, static_cast<int>(i));
        return m;
    }();
    const auto it = index.find(type_name);
    return it == index.end() ? -1 : it->second;
}

// Reads seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. It stops after
// ten bytes or at `end`. On failure `p` has already moved, so callers give up on their range.
bool read_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const unsigned char b = *p++;
        v |= std::uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

// Holds the count and its limit for one input. Both walks return false for malformed bytes and for
// a passed limit alike; over() tells the two apart.
class counter_t {
public:
    explicit counter_t(std::size_t limit) : limit_(limit) {}

    // False for malformed bytes, and as soon as the count passes the limit.
    bool walk(int shape, const unsigned char* p, const unsigned char* end, int depth)
    {
        if (depth > max_parse_depth_k)
            return false;
        // `shape` must be a valid index; the callers pass only non-negative ones.
        const wire_shape_t& s = wire_shapes()[static_cast<std::size_t>(shape)];
        while (p < end) {
            std::uint64_t key = 0;
            if (!read_varint(p, end, key))
                return false;
            const std::uint64_t number = key >> 3;
            if (number == 0 || number > max_field_number_k)
                return false;
            // Null for a field the class does not list: it is checked for form and skipped, but
            // not counted.
            const wire_field_t* f = find(s, static_cast<std::uint32_t>(number));
            const bool entry = f != nullptr && f->repeated;
            switch (key & 7) {
            case 0: {
                std::uint64_t v = 0;
                if (!read_varint(p, end, v))
                    return false;
                break;
            }
            case 1:
                if (end - p < 8)
                    return false;
                p += 8;
                break;
            case 5:
                if (end - p < 4)
                    return false;
                p += 4;
                break;
            case 2: {
                std::uint64_t len = 0;
                if (!read_varint(p, end, len) || len > static_cast<std::uint64_t>(end - p))
                    return false;
                const unsigned char* inner = p;
                // Moved past the field at once, so the outer loop goes on behind it however the
                // inner bytes are handled.
                p += len;
                const bool bytes = f == nullptr || f->message == no_message_k;
                if (bytes && is_opaque(s.type_name, static_cast<std::uint32_t>(number))) {
                    // Remembered because a failed trial may already have counted entries that turn
                    // out to be no objects.
                    const std::size_t before = count_;
                    if (!walk_opaque(inner, p, 0)) {
                        // The limit is tested before the count is put back; otherwise a passed
                        // limit would be undone and the walk would go on.
                        if (over())
                            return false;
                        count_ = before;  // not wire data: bytes as they are
                    }
                    if (entry && !add(1))
                        return false;
                    // Skips the count after the switch, which would add the same entry twice.
                    continue;
                }
                if (f == nullptr)
                    break;
                if (f->message >= 0) {
                    // The entry is counted before its content, so many empty embedded messages
                    // reach the limit as well. A single embedded message adds nothing itself, only
                    // what it contains.
                    if (entry && !add(1))
                        return false;
                    if (!walk(f->message, inner, p, depth + 1))
                        return false;
                    continue;
                }
                if (f->message < no_message_k && entry) {
                    // A packed run of scalars: one element ends at each byte
                    // without the continuation bit (an upper bound for fixed ones).
                    std::size_t n = 0;
                    // The varint bytes 01 AC 02 hold the values 1 and 300; 01 and 02 lack the
                    // continuation bit, so n is 2.
                    for (const unsigned char* q = inner; q < p; ++q)
                        n += (*q & 0x80) == 0 ? 1 : 0;
                    if (!add(n))
                        return false;
                    continue;
                }
                break;
            }
            default:
                return false;  // groups are not part of our messages
            }
            // Reached by unpacked scalars and by text or bytes, where each occurrence of a
            // repeated field is one entry.
            if (entry && !add(1))
                return false;
        }
        return true;
    }

    // Without a shape: every length-delimited field may be an object of its
    // own, and its bytes an embedded message. False for bytes that are not wire
    // data (then nothing in them is an object) and past the limit.
    bool walk_opaque(const unsigned char* p, const unsigned char* end, int depth)
    {
        while (p < end) {
            std::uint64_t key = 0;
            if (!read_varint(p, end, key) || (key >> 3) == 0 || (key >> 3) > max_field_number_k)
                return false;
            std::uint64_t v = 0;
            switch (key & 7) {
            case 0:
                if (!read_varint(p, end, v))
                    return false;
                break;
            case 1:
                if (end - p < 8)
                    return false;
                p += 8;
                break;
            case 5:
                if (end - p < 4)
                    return false;
                p += 4;
                break;
            case 2: {
                if (!read_varint(p, end, v) || v > static_cast<std::uint64_t>(end - p))
                    return false;
                const unsigned char* inner = p;
                p += v;
                // Counted whether or not the bytes inside prove to be a message, since without a
                // shape text cannot be told from an object.
                if (!add(1))
                    return false;
                // Levels 0 to 7 are walked; a field found at level 7 is counted but not opened.
                if (depth + 1 < max_opaque_depth_k) {
                    const std::size_t before = count_;
                    if (!walk_opaque(inner, p, depth + 1)) {
                        if (over())
                            return false;
                        // The inner bytes were no wire data, so their entries are taken back; the
                        // field itself stays counted, as `before` was read after its add.
                        count_ = before;
                    }
                }
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }

    // A count equal to the limit is still within it.
    bool over() const { return count_ > limit_; }
    std::size_t count() const { return count_; }

private:
    static const wire_field_t* find(const wire_shape_t& s, std::uint32_t number)
    {
        for (std::size_t i = 0; i < s.count; ++i)
            if (s.fields[i].number == number)
                return &s.fields[i];
        return nullptr;
    }

    bool add(std::size_t n)
    {
        count_ += n;
        return !over();
    }

    std::size_t limit_;
    std::size_t count_ = 0;
};

}  // namespace

// Gives the exact count up to `limit`, limit + 1 for anything above it, and nullopt for an unknown
// class or malformed bytes. With limit 3, three entries give 3, while four or forty give 4.
std::optional<std::size_t> count_repeated_entries(std::string_view type_name, std::string_view bytes, std::size_t limit)
{
    const int shape = shape_index(type_name);
    if (shape < 0)
        return std::nullopt;
    counter_t c(limit);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (c.walk(shape, p, p + bytes.size(), 0))
        return c.count();
    // Asked only after a failed walk: a passed limit is an answer, and what remains is malformed
    // or too deeply nested input.
    if (c.over())
        return limit + 1;
    return std::nullopt;
}

}  // namespace zorvane::libpkt
