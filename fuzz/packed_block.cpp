// The packed traffic block (stored rows, peers' replies): whatever reads must pack
// again into a block that reads back to the same bytes.
#include <libtools/packer/packer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zorvane::libtools::packer::pack_cont_t<std::uint32_t> cont;
    if (!cont.unpack(data, size))
        return 0;
    std::vector<std::uint8_t> once;
    cont.pack(once);
    zorvane::libtools::packer::pack_cont_t<std::uint32_t> again;
    if (!again.unpack(once))
        std::abort();
    std::vector<std::uint8_t> twice;
    again.pack(twice);
    if (once != twice)
        std::abort();
    return 0;
}
