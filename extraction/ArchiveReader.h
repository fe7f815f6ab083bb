#pragma once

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

class ExtractionControl;

// One 7z archive opened through the LZMA SDK, from a file or from memory. A file stays open,
// shared for reading only, until the reader is destroyed.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::wstring& path);
    // The archive's bytes stay where they are, unchanged, for the reader's whole life (the
    // image's mapped resource), so that its blocks can be decoded at the same time.
    ArchiveReader(const void* data, std::size_t size);
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader();

    // One name per entry, as stored; empty for directories.
    const std::vector<std::wstring>& entryNames() const noexcept;

    // destination ends with a separator: output paths are formed by plain concatenation.
    // An entry whose output name fails isSafeOutputName (OutputNames.h) stops the extraction
    // before anything is written for it.
    //
    // One entry after another in archive order, stopping at the first failing one.
    void extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const;
    // A reader on memory decodes blocks on several threads at once, as the control allows, and
    // writes each block's files once it is decoded, in no set order between blocks. The failure
    // raised is that of the earliest failing entry in archive order, and no entry after a known
    // failure is written. A reader on a file, or entries that would write one file twice (the
    // later must win), go one after another in archive order, under the same control.
    void extract(const ExtractOptions& options, const std::wstring& destination, ExtractionControl& control) const;

    struct State;

private:
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};

} // namespace brelox
