#pragma once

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

// One 7z archive file opened through the LZMA SDK. The file stays open, shared for reading
// only, until the reader is destroyed.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::wstring& path);
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader();

    // One name per entry, as stored; empty for directories.
    const std::vector<std::wstring>& entryNames() const noexcept;

    // destination ends with a separator: output paths are formed by plain concatenation.
    // An entry whose output name fails isSafeOutputName (OutputNames.h) stops the extraction
    // before anything is written for it.
    void extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const;

    struct State;

private:
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};

} // namespace brelox
