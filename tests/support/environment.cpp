#include "tests/support/environment.h"

#include <cstdlib>

namespace testing_support {

void unset_proxy_variables() {
    for (const char* name : kProxyVariables) unsetenv(name);
}

}  // namespace testing_support
