// The libFuzzer entry point of one target; VELMORA_FUZZ_ENTRY names its function in
// FuzzInputs.h.
#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VelmoraFuzz::VELMORA_FUZZ_ENTRY(VelmoraFuzz::Input(data, size));
    return 0;
}
