// Feeds arbitrary bytes to the ranking page parser as a downloaded page; besides the sanitizers'
// checks, a broken rule of fuzz/properties.h is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string violation = fuzz_properties::ranking_page_violation({reinterpret_cast<const char*>(data), size});
    if (!violation.empty()) {
        std::fprintf(stderr, "ranking parser rule broken: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
