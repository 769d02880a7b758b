// The text chunks of a thumbnail in the shared cache, which any program may have written.
#include "Platform/PNG.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)Platform::readPNGText({data, size});
    return 0;
}
