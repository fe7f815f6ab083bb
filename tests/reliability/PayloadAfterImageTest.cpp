// An installer whose payload lies after the image's last section, made by make-installer: the
// archive written is the one after the image, read only through the image's proven file, and
// a record that does not place a good archive there ends the run as a damaged archive does.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

namespace brelox {
namespace {

using namespace brelox::test;

constexpr char CorruptedMessage[] = "Failed read archive data, maybe file is corrupted";

std::wstring literal(const std::wstring& text)
{
    return std::regex_replace(text, std::wregex(LR"([.^$|()\[\]{}*+?\\])"), LR"(\$&)");
}

std::uint64_t fieldAt(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (std::size_t index = 8; index-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

void setField(std::string& bytes, std::size_t at, std::uint64_t value)
{
    for (std::size_t index = 0; index < 8; ++index, value >>= 8)
        bytes[at + index] = static_cast<char>(value & 0xFF);
}

// The installer's bytes, where its record lies and what it says. The record is the one copy
// of the magic and version whose archive ends the file (the stub's code holds the magic too).
struct AfterImageInstaller {
    std::string bytes;
    std::size_t record = std::string::npos;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    AfterImageInstaller() : bytes(readFileBytes(reliabilityFixture(L"after-image\\setup.exe")))
    {
        static const std::string magic("BRXPAYLD\x01\0\0\0\0\0\0\0", 16);
        for (std::size_t at = bytes.find(magic); at != std::string::npos; at = bytes.find(magic, at + 1)) {
            if (at + 32 <= bytes.size() && fieldAt(bytes, at + 16) + fieldAt(bytes, at + 24) == bytes.size()) {
                EXPECT_EQ(record, std::string::npos) << "two records";
                record = at;
            }
        }
        EXPECT_NE(record, std::string::npos) << "no record of the archive at the file's end";
        if (record != std::string::npos) {
            offset = fieldAt(bytes, record + 16);
            size = fieldAt(bytes, record + 24);
        }
    }

    std::string archive() const { return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)); }
};

// Where the installer's splash archive (raw-data resource 2) lies in its file, as the fixture
// found it with the packing scripts' reader of the image: a good 7z archive in the sections.
struct FilePlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

FilePlace splashPlace()
{
    FilePlace place;
    std::istringstream(readFileBytes(reliabilityFixture(L"after-image\\splash-place.txt"))) >> place.offset >> place.size;
    EXPECT_GT(place.size, 0u) << "no place of the splash archive in the fixture";
    return place;
}

struct RecordRow {
    const char* what;
    void (*change)(AfterImageInstaller& installer);
};

// The first section of the image starts at 4 KiB and its last ends before the archive: an
// offset of 4 KiB lies in the sections, and the archive's own bytes follow it there.
const RecordRow RecordRows[] = {
    {"offset past the file's end",
     [](AfterImageInstaller& i) { setField(i.bytes, i.record + 16, i.bytes.size() + 4096); }},
    {"size past the file's end", [](AfterImageInstaller& i) { setField(i.bytes, i.record + 24, i.size + 1); }},
    {"offset and size both past the end, their sum wrapping",
     [](AfterImageInstaller& i) {
         setField(i.bytes, i.record + 16, ~std::uint64_t{0} - 15);
         setField(i.bytes, i.record + 24, 32);
     }},
    {"overlapping the image's sections", [](AfterImageInstaller& i) { setField(i.bytes, i.record + 16, 4096); }},
    // Only the image's end tells this one: the splash is a good archive, with its signature and
    // a start header that checks.
    {"placing the splash archive, a good 7z archive inside the image's sections",
     [](AfterImageInstaller& i) {
         const FilePlace splash = splashPlace();
         EXPECT_EQ(i.bytes.compare(static_cast<std::size_t>(splash.offset), 6, "7z\xBC\xAF\x27\x1C"), 0)
             << "no 7z archive at the splash's place";
         setField(i.bytes, i.record + 16, splash.offset);
         setField(i.bytes, i.record + 24, splash.size);
     }},
    {"zero size", [](AfterImageInstaller& i) { setField(i.bytes, i.record + 24, 0); }},
    {"no 7z signature at the offset",
     [](AfterImageInstaller& i) { i.bytes[static_cast<std::size_t>(i.offset)] ^= 0x5A; }},
    {"a start header whose CRC does not check",
     [](AfterImageInstaller& i) { i.bytes[static_cast<std::size_t>(i.offset) + 20] ^= 0x01; }},
    {"a record of another format version", [](AfterImageInstaller& i) { i.bytes[i.record + 8] = 2; }},
};

TEST(PayloadAfterImage, TheArchiveWrittenIsTheOneAfterTheImageWithTheSplashAndSilently)
{
    const AfterImageInstaller installer;
    ASSERT_NE(installer.record, std::string::npos);
    for (const wchar_t* arguments : {L"", L"/S"}) {
        SCOPED_TRACE(arguments[0] == 0 ? "with the splash" : "with /S");
        BootstrapperSetup setup;
        setup.prepareCopyOf(reliabilityFixture(L"after-image\\setup.exe"));
        const ScratchDirectory copies(setup.scratch());
        setup.environment().set(L"STANDIN_COPY_ARCHIVES", copies.path());
        setup.environment().set(L"STANDIN_EXIT_CODE", L"23");
        const BootstrapperRun run = setup.run(arguments);
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(run.process.exitCode, 23u);
        EXPECT_TRUE(readFileBytes(copies.path() + PayloadArchiveName) == installer.archive())
            << "InstallerData.7z is not the archive after the image";
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    }
}

TEST(PayloadAfterImage, ARecordThatDoesNotPlaceAGoodArchiveEndsTheRunAsADamagedArchive)
{
    for (const RecordRow& row : RecordRows) {
        SCOPED_TRACE(row.what);
        AfterImageInstaller installer;
        ASSERT_NE(installer.record, std::string::npos);
        row.change(installer);
        BootstrapperSetup setup;
        writeFileBytes(setup.executablePath(), installer.bytes);
        const ScratchDirectory copies(setup.scratch());
        setup.environment().set(L"STANDIN_COPY_ARCHIVES", copies.path());
        const BootstrapperRun run = setup.run(L"");
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(narrow(run.boxes[0]), CorruptedMessage);
        EXPECT_EQ(run.process.exitCode, 1u);
        EXPECT_EQ(describeTree(copies.path()), L"(nothing)") << "the front-end was started";
        EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
        EXPECT_NE(run.log.find("Failure: " + std::string(CorruptedMessage) + "\r\n"), std::string::npos)
            << "the log has not the failure";
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    }
}

// The executable is created suspended, renamed aside, and a copy with a byte changed in the
// middle of the archive after the image is put at its path; then it runs. The image does not
// hold those bytes, so there is nothing to fall back on: the run ends before anything is
// written, and the changed bytes reach nobody. The failure names the file, and has its log
// (the log's folder is taken before the proof), or the line that says why none was written.
TEST(PayloadAfterImage, AnotherFileAtTheExecutablesPathIsNeverRead)
{
    const AfterImageInstaller installer;
    ASSERT_NE(installer.record, std::string::npos);
    std::string changed = installer.bytes;
    changed[static_cast<std::size_t>(installer.offset + installer.size / 2)] ^= 0x5A;

    enum class Temporary { OwnFolder, MissingFolder, TooLong };
    const struct {
        const char* name;
        Temporary temporary;
    } rows[] = {
        {"the temporary folder takes the log", Temporary::OwnFolder},
        {"the temporary folder is missing", Temporary::MissingFolder},
        // GetTempPathW gives nothing for a TMP longer than MAX_PATH.
        {"TMP longer than Windows allows", Temporary::TooLong},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BootstrapperSetup setup;
        setup.prepareCopyOf(reliabilityFixture(L"after-image\\setup.exe"));
        const ScratchDirectory copies(setup.scratch());
        setup.environment().set(L"STANDIN_COPY_ARCHIVES", copies.path());
        std::wstring temporary = setup.temporary();
        if (row.temporary == Temporary::MissingFolder)
            temporary = setup.scratch() + L"missing\\";
        if (row.temporary == Temporary::TooLong)
            temporary = setup.scratch() + std::wstring(MAX_PATH, L'x') + L"\\";
        setup.useTemporaryDirectory(temporary);
        bool swapped = false;
        const BootstrapperRun run = setup.run(L"", swapExecutableBeforeResume(setup, changed, &swapped));
        ASSERT_TRUE(swapped) << "the running executable could not be renamed (error " << GetLastError() << ")";
        EXPECT_EQ(describeTree(copies.path()), L"(nothing)") << "the front-end was started with an InstallerData.7z";
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(narrow(run.boxes[0]), "The installer cannot read its own file.");
        // No call failed: the file opened is not the image's.
        EXPECT_EQ(run.boxDetails, std::vector<std::wstring>{L"Path: " + setup.executablePath()});
        EXPECT_EQ(run.process.exitCode, 1u);
        EXPECT_TRUE(run.workspace.empty()) << "a working directory was made";

        switch (row.temporary) {
        case Temporary::OwnFolder:
            EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
            EXPECT_EQ(run.logLine.rfind(temporary + L"Brelox-installer-", 0), 0u) << narrow(run.logLine);
            for (const std::string& expected :
                 {"Failure: The installer cannot read its own file. (Path: " + narrow(setup.executablePath()) + ")\r\n",
                  std::string(" s clean-up\r\n"), std::string("Exit code: 1\r\n")})
                EXPECT_NE(run.log.find(expected), std::string::npos) << "the log has no [" << expected << "]";
            EXPECT_EQ(run.log.find("working directory"), std::string::npos) << "the log has a working directory";
            break;
        case Temporary::MissingFolder:
            EXPECT_TRUE(std::regex_match(run.logLine, std::wregex(L"none written \\(Windows error [23]: .+ Path: " +
                                                                  literal(temporary) + L"\\)")))
                << narrow(run.logLine);
            EXPECT_FALSE(pathExists(temporary));
            break;
        case Temporary::TooLong:
            EXPECT_EQ(run.logLine, L"none written (no temporary folder)");
            break;
        }
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    }
}

} // namespace
} // namespace brelox
