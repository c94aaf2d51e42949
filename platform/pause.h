// The short pause the paging buttons make before each step.
#pragma once

#include <cstdint>

namespace platform {

// Blocks the calling thread for `milliseconds` (nothing for zero or less).
void pause_milliseconds(std::int32_t milliseconds);

}  // namespace platform
