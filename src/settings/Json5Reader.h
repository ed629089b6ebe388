#pragma once

#include "Json5Document.h"

#include <optional>
#include <string_view>

namespace nerio {

// Reads one JSON5 document: UTF-8 with or without a byte order mark, or UTF-16 (either byte
// order) introduced by one. Any top-level value is accepted. Malformed text, invalid encoding
// and nesting beyond maxDepth all give nothing.
class Json5Reader {
public:
    Json5Reader() = delete;

    static constexpr int maxDepth = 512;

    static std::optional<Json5Document> parse(std::string_view bytes);
};

} // namespace nerio
