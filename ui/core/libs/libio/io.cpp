#include <libio/io.h>
#include <libio/sync_obj.h>

#include <libplatform/device/device.h>
#include <libplatform/os/heap.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zorvane::libio {
namespace {

namespace dev = zorvane::libplatform::device;

// The buffer stays between 1 KiB and 16 MiB; a factor that reached 0 could never grow again.
constexpr float factor_min = 0.125f;
constexpr float factor_max = 16383.0f;
constexpr float factor_start = 4.0f;

struct buffer_t {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    // How far replies wrote since the buffer was made or its pages last went.
    std::size_t written = 0;

    // At least `wanted` bytes, made again when it is four times that.
    std::uint8_t* fit(std::uint32_t wanted)
    {
        if (size < wanted || size > 4 * std::size_t(wanted)) {
            data.reset();
            data = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            size = wanted;
            written = 0;
        }
        return data.get();
    }

    // After a reply of `returned` bytes. An empty reply leaves the factor, and so the
    // buffer, as a burst made them: the pages the burst wrote past what replies take
    // now go back to the system instead of staying resident while nothing moves.
    void took(std::uint32_t returned)
    {
        written = std::max<std::size_t>(written, returned);
        if (written >= kept_written && written / 4 > returned) {
            libplatform::os::let_go_pages(data.get(), returned, written);
            written = returned;
        }
    }
    static constexpr std::size_t kept_written = std::size_t{64} * 1024;
};

struct state_t {
    std::unique_ptr<dev::device_t> device;
    bool open = false;
    float flow_buffer_factor = factor_start;
    float dns_buffer_factor = factor_start;
    // Kept between pulls: a fresh buffer of megabytes would be mapped, zeroed and
    // unmapped again every second. Not zeroed either: the device writes what it
    // returns, and the pages past that (half the buffer, as it is sized) stay untouched.
    buffer_t flow_buffer;
    buffer_t dns_buffer;
};

sync_obj_t driver_lock;
state_t state;

std::uint32_t buffer_size(float factor) { return static_cast<std::uint32_t>((factor + 1.0f) * 1024.0f); }

void scale(float& factor, float by)
{
    float f = factor * by;
    if (!(f >= factor_min))
        f = factor_min;
    if (f > factor_max)
        f = factor_max;
    factor = f;
}

}  // namespace

void use_device(std::unique_ptr<dev::device_t> device)
{
    scoped_lock_t g(driver_lock);
    if (state.device && state.open)
        state.device->close();
    state.device = std::move(device);
    state.open = false;
    state.flow_buffer_factor = factor_start;
    state.dns_buffer_factor = factor_start;
}

bool open_driver(std::uint32_t& error)
{
    scoped_lock_t g(driver_lock);
    if (state.open)
        return true;
    if (!state.device)
        state.device = dev::make_linux_device();
    libplatform::error_t e;
    state.open = state.device->open(e);
    error = static_cast<std::uint32_t>(e.code);
    return state.open;
}

void close_driver()
{
    scoped_lock_t g(driver_lock);
    if (state.open && state.device)
        state.device->close();
    state.open = false;
}

namespace {

void parse_all_in_place(const std::uint8_t* buffer, std::uint32_t length, std::vector<flow_info_t>& out)
{
    parse_flows_in_place(buffer, length, out);
}

// `used`: the share of its buffer the reply took.
template <typename Parse>
std::uint8_t pull_flows(std::vector<flow_info_t>& out, Parse&& parse, float* used = nullptr)
{
    if (used)
        *used = 0;
    scoped_lock_t g(driver_lock);
    if (!state.open)
        return result_not_delivered;
    const std::uint32_t size = buffer_size(state.flow_buffer_factor);
    std::uint8_t* const buffer = state.flow_buffer.fit(size);
    std::uint32_t returned = 0;
    libplatform::error_t error;
    if (!state.device->control(dev::ioctl_get_flows, buffer, size, returned, error))
        return result_request_failed;
    if (returned > size)
        returned = size;
    parse(buffer, returned, out);
    state.flow_buffer.took(returned);
    if (returned != 0)
        scale(state.flow_buffer_factor, calc_buffer_factor(size, returned));
    if (used)
        *used = static_cast<float>(returned) / static_cast<float>(size);
    return result_ok;
}

}  // namespace

std::uint8_t get_flows(std::vector<flow_info_t>& out) { return pull_flows(out, parse_flows); }

std::uint8_t get_flows_in_place(std::vector<flow_info_t>& out)
{
    const std::uint8_t r = pull_flows(out, parse_all_in_place);
    if (r != result_ok)
        out.clear();
    return r;
}

std::uint8_t drain_flows(std::vector<flow_info_t>& out, bool to_the_end)
{
    if (to_the_end) {
        scoped_lock_t g(driver_lock);
        if (state.open)
            state.device->stopping();
    }
    float used = 0;
    const std::uint8_t r = pull_flows(out, parse_all_in_place, &used);
    if (r != result_ok) {
        out.clear();
        return r;
    }
    for (int pulls = 1; pulls < max_drain_pulls && (used > 0.5f || (to_the_end && used > 0)); ++pulls) {
        const std::size_t keep = out.size();
        const auto append = [keep](const std::uint8_t* b, std::uint32_t n, std::vector<flow_info_t>& o) {
            parse_flows_in_place(b, n, o, keep);
        };
        if (pull_flows(out, append, &used) != result_ok) {
            out.resize(keep);
            break;
        }
    }
    return result_ok;
}

std::uint8_t get_dns_packets(std::vector<std::vector<std::uint8_t>>& out)
{
    scoped_lock_t g(driver_lock);
    if (!state.open)
        return result_not_delivered;
    const std::uint32_t size = buffer_size(state.dns_buffer_factor);
    std::uint8_t* const buffer = state.dns_buffer.fit(size);
    std::uint32_t returned = 0;
    libplatform::error_t error;
    if (!state.device->control(dev::ioctl_get_dns_packets, buffer, size, returned, error))
        return result_request_failed;
    if (returned > size)
        returned = size;
    if (returned > 4) {
        parse_dns_packets(buffer, returned, out);
        state.dns_buffer.took(returned);
        scale(state.dns_buffer_factor, calc_buffer_factor(size, returned));
        return result_ok;
    }
    if (returned == 4) {
        const std::uint32_t h = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
                                (static_cast<std::uint32_t>(buffer[2]) << 16) |
                                (static_cast<std::uint32_t>(buffer[3]) << 24);
        scale(state.dns_buffer_factor, calc_buffer_factor(h + 1u, h));
    }
    return result_not_delivered;
}

}  // namespace zorvane::libio
