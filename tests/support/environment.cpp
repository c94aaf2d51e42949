/*
 * Changes this process's own environment: unset_proxy_variables removes the proxy names for good,
 * and ScopedVariable puts a variable's earlier value back, or removes it again, when destroyed.
 */
#include "tests/support/environment.h"

#include <cstdlib>
#include <utility>

namespace testing_support {

void unset_proxy_variables() {
    for (const char* name : kProxyVariables) unsetenv(name);
}

namespace {

void set_or_remove(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied at once, since the setenv that follows may invalidate getenv's pointer.
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    set_or_remove(name_, value);
}

ScopedVariable::~ScopedVariable() { set_or_remove(name_, previous_); }

}  // namespace testing_support
