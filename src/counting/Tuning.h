#pragma once

#include <cstddef>
#include <cstdint>

namespace tallyfold {

// Sizes that decide where texts are cut, passed by value into each EntrySet and CountRun. Tests
// shrink them so that every kind of border is crossed in texts of a few dozen bytes; the
// defaults suit real files.
struct Tuning
{
    std::size_t blockSize = std::size_t(1) << 20;       // bytes read and counted at a time
    std::uint64_t segmentSize = std::uint64_t(8) << 20; // files above this are shared by threads
    std::size_t interleaveMin = 4096;                   // smallest piece for each of the interleaved walks
    std::size_t deepPartMin = 256; // ... over automata too large for the caches, which fetch ahead
    std::size_t directMax = 0;     // pieces up to this many bytes skip per-state hits; 0: by states
    std::size_t denseBytes = std::size_t(256)
                             << 20; // table rows for the shallowest states, deeper ones as nodes
    std::size_t hotBytes = std::size_t(256) << 10; // with a row for every state: rows in breadth-first order
    std::size_t slotStatesMax = 65536; // automata up to this size give each walk its own hit slots
    bool narrowRows = true;            // 16-bit rows for automata small enough
    bool narrowIds = true;             // ... premultiplied ids in them where they fit, else state numbers
    std::size_t walkMax = std::size_t(1) << 30; // longest walk over per-state hits
    std::uint64_t mapMin = 64 << 10;            // regular files from this size are read in place (mapped)
    std::size_t sharedBuildMin = 65536;         // automata from this many states up are built on two threads
    // Automatic: entries compiled to fewer states than this get a set for each reading as well
    // (about as much memory again), with which a file without a mark is guessed to be UTF-8.
    std::size_t guessStatesMax = std::size_t(1) << 20;
};

} // namespace tallyfold
