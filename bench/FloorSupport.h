#pragma once

// What the two floors share: the run's directory under %TEMP%, whole-file writes, the phase
// report that bench/Driver.cpp reads, and the front-end's start.

#include <windows.h>

#include <cstddef>
#include <string>

namespace brelox::bench {

struct Phases {
    unsigned long long entered = 0;
    unsigned long long exported = 0;  // the payload file written
    unsigned long long opened = 0;    // the archive's database read
    unsigned long long extracted = 0; // the front-end's files written
    unsigned long long launching = 0;
};

// A directory of this run under %TEMP%, deleted with its content at the end of the scope.
class WorkDirectory {
public:
    WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    ~WorkDirectory();

    const std::wstring& path() const noexcept { return path_; } // ends with a backslash

private:
    std::wstring path_;
};

// Resource 1 of this executable, the payload, as the loader mapped it.
struct Resource {
    const unsigned char* data;
    std::size_t size;
};
Resource payloadResource();

// Writes the file in writes of at most maxChunk bytes.
void writeWhole(const std::wstring& path, const void* data, std::size_t size, std::size_t maxChunk);

// Writes an entry below the directory, creating the directories of its '/'-separated name.
void writeEntry(const std::wstring& directory, std::wstring name, const void* data, std::size_t size);

// Starts InstallerGUI.exe in the directory and waits for it; returns its exit code.
DWORD runFrontEnd(const std::wstring& directory, Phases& phases);

// The phases as "name=FILETIME ticks" lines, to the file that FLOOR_REPORT names.
void writeReport(const Phases& phases);

} // namespace brelox::bench
