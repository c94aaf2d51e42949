// The text a platform::MessageWriter writes, as a string: for the tests of the messages, progress
// and closing lines the tool writes through one.
#pragma once

#include <functional>
#include <string>

#include "platform/message_writer.h"

namespace testing_support {

// What `write` writes into a writer that appends to a string, once the writer has flushed at its end.
inline std::string written(const std::function<void(platform::MessageWriter&)>& write) {
    std::string text;
    {
        platform::MessageWriter out(text);
        write(out);
    }
    return text;
}

}  // namespace testing_support
