// Pack, merge and unpack of traffic blocks of 10, 100 and 1000 port entries.
#include <libtools/packer/packer.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace zorvane::libtools::packer;

// `entries` port entries over a few applications and hosts, IPv4 and IPv6.
pack_cont32_t make_block(int entries)
{
    pack_cont32_t block;
    for (int i = 0; i < entries; ++i) {
        const std::uint32_t app = static_cast<std::uint32_t>(i % 7);
        boost::asio::ip::address addr;
        if (i % 3 == 0) {
            boost::asio::ip::address_v6::bytes_type b{};
            b[0] = 0x20;
            b[1] = 0x01;
            b[15] = static_cast<std::uint8_t>(i % 5);
            addr = boost::asio::ip::address_v6(b);
        } else {
            addr = boost::asio::ip::address_v4(0x0a000000u + static_cast<std::uint32_t>(i % 11));
        }
        // Ports stay distinct up to 64,536 entries; beyond that the 16-bit cast would wrap.
        const auto port = static_cast<std::uint16_t>(1000 + i);
        block.add(pack_application_t<std::uint32_t>(
            app, pack_host_t<std::uint32_t>(addr, pack_port_t<std::uint32_t>(1500, 200, port, 5))));
    }
    return block;
}

void bm_pack(benchmark::State& state)
{
    const auto block = make_block(static_cast<int>(state.range(0)));
    // Declared outside the loop because its size is read afterwards for the byte rate.
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        block.pack(out);
        benchmark::DoNotOptimize(out.data());
    }
    // An item is a whole block, not an entry, so rates for different arguments are not comparable
    // per entry.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void bm_merge_into_64(benchmark::State& state)
{
    const auto block = make_block(static_cast<int>(state.range(0)));
    // Kept across iterations: only the first add meets an empty package, the later ones meet a
    // package that already took the same block.
    pack_cont64_t package;
    for (auto _ : state) {
        package.add(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_unpack(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes;
    make_block(static_cast<int>(state.range(0))).pack(bytes);
    for (auto _ : state) {
        // A new container each time, so its construction and destruction are part of the measured
        // time.
        pack_cont32_t back;
        benchmark::DoNotOptimize(back.unpack(bytes));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(bm_pack)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(bm_merge_into_64)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(bm_unpack)->Arg(10)->Arg(100)->Arg(1000);
