#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nerio {

// The whole content of a small file, opened close-on-exec; empty when it cannot be opened or
// read, or when it holds more than `limit` bytes.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit);

} // namespace nerio
