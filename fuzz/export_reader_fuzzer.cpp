// Feeds arbitrary bytes to the export reader as a file of either format; besides the sanitizers'
// checks, a broken rule of fuzz/properties.h (export_reader_violation) is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string violation = fuzz_properties::export_reader_violation({reinterpret_cast<const char*>(data), size});
    if (!violation.empty()) {
        std::fprintf(stderr, "export reader rule broken: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
