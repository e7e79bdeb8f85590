#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyfold {

// The memory the system can give to programs now without swapping (the kernel's MemAvailable),
// in bytes; nothing when it cannot be told.
std::optional<std::uint64_t> availableMemoryBytes();

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo);

} // namespace tallyfold
