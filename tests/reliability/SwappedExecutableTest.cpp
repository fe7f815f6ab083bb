// What an elevated run must not let a program of its user change: the archives it writes come
// from its own image, whatever file is put at the executable's path once it runs.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

using namespace brelox::test;

// Changes the byte in the middle of the first copy of part within file.
void changeMiddleOf(std::string& file, const std::string& part)
{
    const std::size_t at = file.find(part);
    ASSERT_NE(at, std::string::npos);
    file[at + part.size() / 2] ^= 0x5A;
}

// The executable is created suspended, renamed aside, and a copy of it with a byte changed in
// the middle of each archive is put at its path; then it runs. The payload's byte lies where
// no read is compared with the image (the payload is 3 MiB), so only the proof that the file
// opened is the image's own keeps it out.
TEST(SwappedExecutable, TheArchivesWrittenAreTheImagesAndTheRunGoesOnAsUsual)
{
    BootstrapperSetup setup;
    const std::wstring payloadPath = reliabilityFixture(L"faults\\big-payload.7z");
    const std::wstring splashPath = reliabilityFixture(L"faults\\splash.7z");
    setup.prepare(payloadPath, splashPath);
    const std::string payload = readFileBytes(payloadPath);
    const std::string splash = readFileBytes(splashPath);
    const std::string original = readFileBytes(setup.executablePath());
    std::string changed = original;
    changeMiddleOf(changed, payload);
    changeMiddleOf(changed, splash);

    const ScratchDirectory copies(setup.scratch());
    setup.environment().set(L"STANDIN_COPY_ARCHIVES", copies.path());
    setup.environment().set(L"STANDIN_EXIT_CODE", L"23");
    bool swapped = false;
    const BootstrapperRun run = setup.run(L"", swapExecutableBeforeResume(setup, changed, &swapped));
    ASSERT_TRUE(swapped) << "the running executable could not be renamed (error " << GetLastError() << ")";
    EXPECT_TRUE(readFileBytes(setup.executablePath()) == changed);

    EXPECT_TRUE(readFileBytes(copies.path() + PayloadArchiveName) == payload)
        << "InstallerData.7z holds bytes that the image does not";
    EXPECT_TRUE(readFileBytes(copies.path() + SplashArchiveName) == splash)
        << "Splash.7z holds bytes that the image does not";
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.process.exitCode, 23u);
    EXPECT_FALSE(run.workspace.empty());
    EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
}

} // namespace
} // namespace brelox
