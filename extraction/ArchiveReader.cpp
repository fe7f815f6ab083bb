#include "extraction/ArchiveReader.h"

#include "extraction/ArchiveState.h"

#include <7zCrc.h>

#include <stdexcept>

namespace brelox {

namespace {

// One name per entry, decoded once: extraction never asks the SDK for a name again.
void readEntryNames(ArchiveReader::State& state)
{
    const CSzArEx& database = state.database;
    state.entryNames.resize(database.NumFiles);
    std::vector<UInt16> scratch;
    for (UInt32 index = 0; index < database.NumFiles; ++index) {
        if (SzArEx_IsDir(&database, index))
            continue;
        const std::size_t length = SzArEx_GetFileNameUtf16(&database, index, nullptr);
        if (scratch.size() < length + 1)
            scratch.resize(length + 1);
        (void)SzArEx_GetFileNameUtf16(&database, index, scratch.data());
        std::wstring& name = state.entryNames[index];
        for (std::size_t unit = 0; scratch[unit] != 0; ++unit)
            name.push_back(static_cast<wchar_t>(scratch[unit]));
    }
}

} // namespace

void ArchiveReader::StateDeleter::operator()(State* state) const noexcept
{
    SzArEx_Free(&state->database, &state->mainAlloc);
    (void)File_Close(&state->fileStream.file);
    delete state;
}

ArchiveReader::ArchiveReader(const std::wstring& path) : state_(new State)
{
    State& state = *state_;
    if (InFile_OpenW(&state.fileStream.file, path.c_str()) != 0)
        throw std::runtime_error("Failed to open input file");
    FileInStream_CreateVTable(&state.fileStream);
    // Exact mode: the reader asks the file for no more than the SDK looks at.
    LookToRead2_CreateVTable(&state.lookStream, False);
    state.lookStream.realStream = &state.fileStream.vt;
    state.lookStream.buf = state.lookBuffer;
    state.lookStream.bufSize = LookBufferSize;
    LookToRead2_INIT(&state.lookStream);
    CrcGenerateTable();
    SzArEx_Init(&state.database);
    if (SzArEx_Open(&state.database, &state.lookStream.vt, &state.mainAlloc, &state.tempAlloc) != SZ_OK)
        throw std::runtime_error("Failed read archive data, maybe file is corrupted");
    readEntryNames(state);
}

ArchiveReader::~ArchiveReader() = default;

const std::vector<std::wstring>& ArchiveReader::entryNames() const noexcept
{
    return state_->entryNames;
}

} // namespace brelox
