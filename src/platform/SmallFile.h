#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nerio {

// The whole content of a small file, opened close-on-exec; empty when it cannot be opened or
// read, or when it holds more than `limit` bytes, which sets `tooLarge` when one is given.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit,
                                         bool* tooLarge = nullptr);

} // namespace nerio
