// One owner for every kind of Win32 handle and COM interface pointer the win/ files hold for a call:
// released exactly once when the owner goes, never copied.
#pragma once

#include "platform/win/text.h"

#include <type_traits>

namespace vtl::platform::win {

/// Owns `T` (a handle or an interface pointer) and gives it to `Release` when it goes, unless empty.
template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (m_value) Release(m_value);
    }
    T get() const { return m_value; }
    /// Where a call that opens or creates one puts it.
    T* out() { return &m_value; }
    T operator->() const requires std::is_pointer_v<T> { return m_value; }

private:
    T m_value{};
};

/// Ends the owner's share of a COM object.
template <class Interface>
void release_com(Interface* object) {
    object->Release();
}

/// A COM interface pointer, released when it goes.
template <class Interface>
using ComRef = Owned<Interface*, &release_com<Interface>>;

inline void close_key(HKEY key) { ::RegCloseKey(key); }

/// An open registry key, closed when it goes.
using Key = Owned<HKEY, &close_key>;

}  // namespace vtl::platform::win
