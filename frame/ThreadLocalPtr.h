// qv::ThreadLocalPtr<T>: the owner of a thread_local object (T, or an array T[]), deleted when its
// thread ends, for thread_local variables.
//
// On POSIX it is std::unique_ptr. On Windows a thread_local object must not have a destructor:
// mingw-w64 runs the destructors of thread_local objects after the storage of the thread's
// thread_local variables has been freed (emulated TLS), so a std::unique_ptr there deletes
// whatever the freed memory then holds. There the owner is trivially destructible, and the
// object is deleted by the library when the thread ends (a fiber-local storage callback),
// through a record kept apart from the thread_local storage (ThreadExitSlot).
#ifndef QUORVEL_FRAME_THREADLOCALPTR_H
#define QUORVEL_FRAME_THREADLOCALPTR_H

#include <memory>
#include <type_traits>

#include "QvPlatform.h"

namespace qv {

#if defined(_WIN32)

// A place for a pointer that the library passes to pfnDelete when the calling thread ends (unless
// it is null then); null when no place can be made (the object is then never deleted). Each call
// makes a new place for the calling thread.
QV_API void** ThreadExitSlot(void (*pfnDelete)(void*));

template <typename T>
class ThreadLocalPtr {
  public:
    using element_type = std::remove_extent_t<T>;

    constexpr ThreadLocalPtr() = default;
    explicit ThreadLocalPtr(element_type* p) { reset(p); }
    ThreadLocalPtr(const ThreadLocalPtr&) = delete;
    ThreadLocalPtr& operator=(const ThreadLocalPtr&) = delete;

    // Owns p from now on and deletes the object owned before.
    void reset(element_type* p = nullptr) {
        element_type* old = m_p;
        m_p = p;
        if (p != nullptr && m_slot == nullptr) {
            m_slot = ThreadExitSlot(&Delete);
        }
        if (m_slot != nullptr) {
            *m_slot = p;
        }
        Delete(old);
    }
    element_type* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    element_type& operator*() const { return *m_p; }
    element_type* operator->() const { return m_p; }
    element_type& operator[](size_t i) const { return m_p[i]; }

  private:
    static void Delete(void* p) {
        if constexpr (std::is_array<T>::value) {
            delete[] static_cast<element_type*>(p);
        } else {
            delete static_cast<element_type*>(p);
        }
    }

    element_type* m_p = nullptr;
    void** m_slot = nullptr;  // where the library finds the object when the thread ends
};

#else

template <typename T>
using ThreadLocalPtr = std::unique_ptr<T>;

#endif

}  // namespace qv

#endif  // QUORVEL_FRAME_THREADLOCALPTR_H
