#pragma once

#include "Json5Value.h"

#include <memory>
#include <memory_resource>

namespace nerio {

// A parsed document: its top-level value and the arena every part of it lives in.
class Json5Document {
public:
    Json5Document(std::unique_ptr<std::pmr::monotonic_buffer_resource> arena, Json5Value root)
        : arena_(std::move(arena))
        , root_(std::move(root)) {}
    Json5Document(Json5Document&&) = default;
    // Assigning would free the old arena before the old tree that lives in it.
    Json5Document& operator=(Json5Document&&) = delete;

    const Json5Value& root() const { return root_; }

private:
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_; // outlives root_
    Json5Value root_;
};

} // namespace nerio
