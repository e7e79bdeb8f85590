/*
 * Finds the MemAvailable line of /proc/meminfo and turns its kibibytes into bytes; a file that
 * cannot be read or a value that cannot be parsed gives nothing.
 */
#include "components/SystemMemory.h"

#include "components/FileSystem.h"

#include <charconv>

namespace tallyfold {

std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo)
{
    constexpr std::string_view key = "MemAvailable:";
    const std::size_t at = meminfo.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = meminfo.substr(at + key.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    // Fails when there are no digits, or when the byte count would pass 64 bits.
    if (ec != std::errc() || end == rest.data() || kib > UINT64_MAX / 1024)
        return std::nullopt;
    return kib * 1024;
}

std::optional<std::uint64_t> availableMemoryBytes()
{
    try {
        return memAvailableOf(readWholeFile("/proc/meminfo"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace tallyfold
