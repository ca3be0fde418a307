// Overwriting memory that held a secret before it is released: raw buffers, whole string buffers and every
// string of a JSON tree. The writes are never optimised away.
#pragma once

#include <cstddef>
#include <string>

#include <string.h>

namespace orvo {

inline void wipe(void* data, std::size_t size) noexcept {
    if (data && size)
        explicit_bzero(data, size);
}

// The whole buffer, spare capacity included; the text is empty afterwards.
inline void wipe(std::string& text) noexcept {
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

template <class Json>
void wipe_json(Json& value) noexcept {
    if (value.is_string()) {
        wipe(value.template get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value)
            wipe_json(item);
    }
}

}  // namespace orvo
