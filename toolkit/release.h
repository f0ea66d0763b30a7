#pragma once

namespace corvalen {

// Empties a string or container and frees its storage too, not only its
// contents (clear() keeps the capacity).
template <typename T>
void release(T& value) noexcept {
    T().swap(value);
}

}  // namespace corvalen
