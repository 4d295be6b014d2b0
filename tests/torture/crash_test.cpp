// kavrel-install killed at each OS call of a reinstall in turn, then the next run's recovery:
// the target is byte for byte as it was before the killed run, or the complete new
// installation, and neither a journal nor a temporary file is left. The killed run is a child
// process (crash_child.h: forked on POSIX, the program started again on Windows).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crash_child.h"
#include "file_tree.h"
#include "installation_run.h"
#include "installer.h"
#include "os/fault_plan.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

using test::LinkedSetup;
using test::RunFolder;
using test::WriteFile;

// The paths follow from the run folder alone, so parent and child, each building its own
// Reinstall, work on the same files.
struct Reinstall {
    // Must stay the first member: site, product and root are initialized from it, directly or
    // through one another.
    std::filesystem::path base;
    std::filesystem::path site = base / "site";
    std::string product = (base / "product").string();
    std::string root = (site / "kavrel").string();

    explicit Reinstall(const std::filesystem::path& runFolder) : base(runFolder / "run") {}

    // An earlier installation, with a configuration backup, and the product to install over it.
    void LayOut() const {
        // Clears what the previous killed run left, so each round starts from the same tree. The
        // parent does this; the child just installs into what it finds.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(std::filesystem::path(product) / "cgi-bin");
        WriteFile(product + "/kavrel.cfg.in", "$your_name\n$kavrelRoot\n1;\n");
        WriteFile(product + "/cgi-bin/main.pl", "print \"main\\n\";\n");
        WriteFile(product + "/cgi-bin/admin.pl", "print \"admin\\n\";\n");
        std::filesystem::create_directories(site / "www");
        std::filesystem::create_directories(site / "kavrel");
        WriteFile((site / "www/main.pl").string(), "old main");
        WriteFile((site / "www/KavrelB.pl").string(), "do \"/old/main.pl\"");
        WriteFile(root + "/kavrel.cfg", "old configuration");
        WriteFile(root + "/kavrel.cfg.0", "older configuration");
        WriteFile(root + "/kavrel.pwd", "old password");
    }

    PreparedInstall Prepared() const {
        SettingValues values{{"InstallationDirectory", {(site / "www").string(), "t"}},
                             {"RootDirectory", {root, "t"}},
                             {"UserName", {"Ann Smith", "t"}}};
        return Prepare({values, product, std::nullopt, {}});
    }

    // Covers the site and leaves out the product folder. A journal or temporary file left in the
    // site makes the snapshot differ from both expected trees.
    test::FileTree Tree() const { return test::SnapshotOf(site.string()); }
};

}  // namespace
}  // namespace kavrel::host

namespace kavrel::test {

void RunKilledInstallation(const std::filesystem::path& runFolder, unsigned n) {
    host::Reinstall target(runFolder);
    host::PreparedInstall prepared = target.Prepared();
    // Exit status 2 is not the crash status, so ChildKilledAt returns false and the parent's
    // assertion stops the test.
    if (!prepared.problems.empty()) {
        std::fprintf(stderr, "the killed run was refused: %s\n", prepared.problems.front().c_str());
        // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
        // flushed by hand.
        std::fflush(stderr);
        std::_Exit(2);
    }
    // Comes after Prepared() so that n counts from the installation's first call, just as the
    // clean run below counts its calls.
    os::fault::Reset();
    os::fault::CrashAt(n);
    host::Install(prepared, "new password", test::LinkedSetup());
    // Reached when the installation finishes in fewer than n calls.
    std::_Exit(0);
}

}  // namespace kavrel::test

namespace kavrel::host {
namespace {

TEST(Crash, AReinstallKilledAtAnyCallIsPutBackByTheNextRun) {
    test::FileTree installed;
    test::FileTree before;
    std::size_t calls = 0;
    {
        Reinstall clean(RunFolder());  // the tree before, and what a whole run makes of it
        clean.LayOut();
        before = clean.Tree();
        PreparedInstall prepared = clean.Prepared();
        os::fault::Reset();
        ASSERT_EQ(Install(prepared, "new password", LinkedSetup()).outcome, InstallOutcome::Installed);
        // Read before the snapshot is taken, so that calls made after the installation cannot add
        // to the number.
        calls = os::fault::Calls().size();
        // Serves as the reference for a completed reinstall. Comparing byte for byte works as long
        // as equal inputs make the installation write equal files, so output that varied from run
        // to run would land in the third group below.
        installed = clean.Tree();
    }

    unsigned asBefore = 0, complete = 0, other = 0;
    // Counts from 1 up to and including the last call, so the kill at the very end of the
    // installation is tried too.
    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        Reinstall target(RunFolder());
        target.LayOut();
        // False also when the child finished or was refused, so a round without a real kill cannot
        // pass as a recovery. Being an ASSERT, it ends the whole test.
        ASSERT_TRUE(test::ChildKilledAt(RunFolder(), n));
        os::fault::Reset();
        // Calls the recovery step by itself, without a new installation after it, so the tree
        // compared below shows what recovery alone leaves.
        RecoveryReport recovered = RecoverInterrupted(target.root, (target.site / "www").string());
        EXPECT_TRUE(recovered.failure.empty()) << recovered.failure;
        EXPECT_TRUE(recovered.notUndone.empty());
        test::FileTree after = target.Tree();
        // Either result is correct, depending on how far the killed run had come. A mixture of old
        // and new files matches neither tree and is counted as other.
        if (after == before) {
            ++asBefore;
        } else if (after == installed) {
            ++complete;
        } else {
            ++other;
            std::string diff;
            for (const auto& [name, bytes] : after) {
                // Lists files that are new or have different contents by name; the loop after it
                // lists vanished ones with a minus sign. Against the old tree, a changed a and a
                // lost b read " a -b".
                if (before.count(name) == 0 || before.at(name) != bytes) diff += " " + name;
            }
            for (const auto& entry : before) {
                if (after.count(entry.first) == 0) diff += " -" + entry.first;
            }
            // The same comparison against the new installation, since the shorter of the two lists
            // hints at which state the recovery was nearer to.
            std::string diffNew;
            for (const auto& [name, bytes] : after) {
                if (installed.count(name) == 0 || installed.at(name) != bytes) diffNew += " " + name;
            }
            for (const auto& entry : installed) {
                if (after.count(entry.first) == 0) diffNew += " -" + entry.first;
            }
            // Records the failure without leaving the loop, so the remaining kill points are still
            // tried and the totals below cover the full range.
            ADD_FAILURE() << "neither the old installation nor the new one; against the old:" << diff
                          << "; against the new:" << diffNew;
        }
    }
    // Printed on success too, because the split between old and complete trees shows whether both
    // outcomes really occurred.
    std::printf("[crash] kavrel-install reinstall killed at each of %zu calls, then recovered: %u as before, "
                "%u complete, %u other\n",
                calls, asBefore, complete, other);
}

}  // namespace
}  // namespace kavrel::host
