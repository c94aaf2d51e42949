// Feeds arbitrary bytes to the GBK <-> UTF-8 conversions and the character-reference decoding;
// besides the sanitizers' checks, a broken rule of fuzz/properties.h is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string violation =
        fuzz_properties::text_conversion_violation({reinterpret_cast<const char*>(data), size});
    if (!violation.empty()) {
        std::fprintf(stderr, "conversion rule broken: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
