#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace brelox {

// Sets and maps compare UTF-16 units as unsigned numbers: wchar_t is unsigned 16-bit on Windows.
using NameSet = std::set<std::wstring>;
using NameMap = std::map<std::wstring, std::wstring>;

// What one extraction writes. Members and keys are lowercased names (see lowercased()).
struct ExtractOptions {
    NameSet include; // empty: every entry
    NameSet exclude; // empty: nothing excluded
    NameMap rename;  // lowercased entry name -> relative output name, used as given
};

// Called after each written file with the running byte total and the file's output name.
using ExtractProgress = std::function<void(std::uint64_t total, std::wstring outputName)>;

// Builds the LZMA SDK's process-wide tables (CRC-32), once per process. Call it before the
// threads that open archives start; the readers' own calls are then no-ops.
void prepareArchiveDecoding() noexcept;

// Decoded bytes that the blocks in flight of a parallel extraction may hold together, unless
// one selected block alone is larger (it is then the bound).
inline constexpr std::uint64_t ParallelDecodeBudget = std::uint64_t{64} << 20;

// One 7z archive opened through the LZMA SDK, from a file or from memory. A file stays open,
// shared for reading only, until the reader is destroyed.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::wstring& path);
    // The archive's bytes stay where they are, unchanged, for the reader's whole life (the
    // image's mapped resource). An extraction then decodes its blocks at the same time, on up
    // to as many threads as the machine has logical processors. Once *stop reads true (a
    // cancelled run), decoding stops within MemoryInStream::MaxLook more input and fails.
    // The events, each a handle the caller keeps open, or null: with writesAllowed, blocks are
    // decoded at once but nothing is written to disk before it is set; until allProcessors is
    // set, the decoding leaves one logical processor to the caller; threadsRunning is set once
    // an extraction's threads have all started.
    ArchiveReader(const void* data, std::size_t size, const std::atomic<bool>* stop = nullptr,
                  void* writesAllowed = nullptr, void* allProcessors = nullptr, void* threadsRunning = nullptr);
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader();

    // One name per entry, as stored; empty for directories.
    const std::vector<std::wstring>& entryNames() const noexcept;

    // destination ends with a separator: output paths are formed by plain concatenation.
    // An entry whose output name fails isSafeOutputName (OutputNames.h) stops the extraction
    // before anything is written for it.
    // What is written, and the failure raised, are those of a run that takes the entries one
    // by one in archive order and stops at the first failing one, also when blocks are decoded
    // in parallel: files are written in archive order, the earliest failing entry's failure is
    // raised, and nothing is written for the entries after it. With a progress callback, or on
    // a file, one thread does all the work.
    void extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const;

    struct State;

private:
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};

} // namespace brelox
