// Managed state: each subsystem's root object, registered once at start-up and looked up by type.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvo {

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(StateRegistry const&) = delete;
    StateRegistry& operator=(StateRegistry const&) = delete;

    // Registers `state` unless one of its type exists; returns whether it was taken.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
    }

    // The registered state, or null while start-up has not registered it.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    template <class T>
    bool has() const {
        return try_get<T>() != nullptr;
    }

    // Drops every state, each once the registry no longer lists it: a thread still running (one a state owns
    // and joins in its destructor) finds nothing rather than a map being torn down.
    void clear() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(states_);
        }
        while (!taken.empty()) taken.erase(taken.begin());
    }

    ~StateRegistry() { clear(); }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace orvo
