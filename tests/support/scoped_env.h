// Sets or unsets an environment variable for the life of the object, then puts the old value back.
// Tests run one at a time in their process, so changing the environment is safe there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vtl::test {

class ScopedEnv {
public:
    /// Sets `name` to `value`, or unsets it when `value` is absent.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        if (value) ::setenv(m_name.c_str(), value->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vtl::test
