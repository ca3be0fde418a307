// Managed state: each subsystem's root object, registered once at start-up and looked up by type.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <vector>

namespace orvo {

namespace detail {

inline std::atomic<std::size_t> state_slot_count{0};

// A number of its own for each type of state, given the first time the type is named: a lookup is an index,
// not a hash of the type's name.
template <class T>
std::size_t state_slot() {
    static std::size_t const slot = state_slot_count.fetch_add(1);
    return slot;
}

}  // namespace detail

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(StateRegistry const&) = delete;
    StateRegistry& operator=(StateRegistry const&) = delete;

    // Registers `state` unless one of its type exists; returns whether it was taken.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        auto slot = detail::state_slot<std::remove_cv_t<T>>();
        std::unique_lock lock(mutex_);
        if (slot >= states_.size())
            states_.resize(slot + 1);
        if (states_[slot])
            return false;
        states_[slot] = std::shared_ptr<void>(std::move(state));
        return true;
    }

    // The registered state, or null while start-up has not registered it. Lookups from many threads at
    // once do not wait for one another.
    template <class T>
    std::shared_ptr<T> try_get() const {
        auto slot = detail::state_slot<std::remove_cv_t<T>>();
        std::shared_lock lock(mutex_);
        if (slot >= states_.size() || !states_[slot])
            return nullptr;
        return std::static_pointer_cast<T>(states_[slot]);
    }

    template <class T>
    bool has() const {
        return try_get<T>() != nullptr;
    }

    // Drops every state, each once the registry no longer lists it: a thread still running (one a state owns
    // and joins in its destructor) finds nothing rather than a list being torn down.
    void clear() {
        std::vector<std::shared_ptr<void>> taken;
        {
            std::unique_lock lock(mutex_);
            taken.swap(states_);
        }
        for (auto state = taken.rbegin(); state != taken.rend(); ++state) state->reset();
    }

    ~StateRegistry() { clear(); }

private:
    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<void>> states_;
};

}  // namespace orvo
