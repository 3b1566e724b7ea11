// A holder for state that lives as long as the process: the value is built in place on first
// use and never destroyed, so threads still running while the process ends (after main has
// returned, or from an exit routine) never find it torn down under them.
#pragma once

#include <new>
#include <utility>

namespace base {

// Holds a T built from the constructor's arguments and never runs T's destructor. Meant for
// function-local statics: `static base::NoDestructor<State> state; return *state;`.
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    // Leaves the value as it is: its storage stays valid for the rest of the process.
    ~NoDestructor() = default;

    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace base
