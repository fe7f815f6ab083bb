// Folders already at the workspace's names (another run of the same second, or someone who
// squats the names to come): the run takes a name of its own, and leaves theirs as they were.
#include "tests/reliability/RunSupport.h"
#include "workspace/TempWorkspace.h"

#include <gtest/gtest.h>

#include <ctime>

namespace brelox {
namespace {

using namespace brelox::test;

TEST(TakenWorkspaceNames, TheRunSkipsThemUntouchedOrFailsWhenTheAttemptsRunOut)
{
    struct Row {
        const char* name;
        int takenAfterNow; // names taken from two seconds before now to this many seconds after
        bool works;
    } const rows[] = {
        {"the names of the next 20 seconds taken", 20, true},
        // The run starts within half a minute; all of its 60 names are taken then.
        {"every name the run may try taken", 90, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootstrapperSetup setup;
        setup.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
        setup.environment().set(L"STANDIN_EXIT_CODE", L"9");
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        for (std::int64_t second = now - 2; second <= now + row.takenAfterNow; ++second) {
            const std::wstring path = workspacePathFor(setup.temporary(), second);
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
            writeFileBytes(path + L"squatter.dll", "planted");
        }
        const std::wstring before = describeTree(setup.temporary());

        const BootstrapperRun run = setup.run(L"/S");
        if (row.works) {
            EXPECT_TRUE(run.boxes.empty());
            EXPECT_EQ(run.process.exitCode, 9u);
            bool ownName = false;
            for (std::int64_t second = now + row.takenAfterNow + 1; second <= now + row.takenAfterNow + 60; ++second)
                ownName = ownName || run.workspace == workspacePathFor(setup.temporary(), second);
            EXPECT_TRUE(ownName) << narrow(run.workspace);
        } else {
            EXPECT_EQ(run.boxes, std::vector<std::wstring>{L"Failed to create temporary path!"});
            EXPECT_EQ(run.process.exitCode, 1u);
            EXPECT_TRUE(run.workspace.empty());
        }
        EXPECT_EQ(describeTree(setup.temporary()), before);
        for (std::int64_t second = now - 2; second <= now + row.takenAfterNow; ++second)
            EXPECT_EQ(readFileBytes(workspacePathFor(setup.temporary(), second) + L"squatter.dll"), "planted");
    }
}

} // namespace
} // namespace brelox
