/*
 * Blocks the calling thread for the given milliseconds, and does nothing for zero or a negative
 * value.
 */
#include "platform/pause.h"

#include <chrono>
#include <thread>

namespace platform {

void pause_milliseconds(std::int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
