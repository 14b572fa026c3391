/*
 * Gathers a program's output until a text appears, even one split across reads.
 */
#include "support/console_child.h"

namespace vtl::test {

const std::string& ConsoleChild::read_until(std::string_view text) {
    while (m_seen.find(text) == std::string::npos && read_some()) {
    }
    return m_seen;
}

}  // namespace vtl::test
