// File utilities on real directories under a temporary root: removal that never follows links,
// the careful copy, the flattened copies, look-ups, and zip and unzip with real archives.
#include "fileutils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infozip/infozip.h"
#include "kel/testing.h"
#include "temp_root.h"
#include "unprivileged.h"

namespace zyn::tamsel::pelk_davix::fileutils {
namespace {

namespace fs = std::filesystem;
namespace infozip = zyn::iface::infozip;
using zyn::testsupport::readFile;
using zyn::testsupport::runUnprivileged;
using zyn::testsupport::ScopedEnv;
using zyn::testsupport::TempRoot;
using zyn::testsupport::unprivilegedDirectory;

// Google Test builds a new fixture for each test, so every test starts with its own root and its
// own capture. The trace level is raised before the test body because many tests count trace lines
// as proof of which path was taken.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { kel::testing::setTraceLevel(3); }

    // Sorted, because a directory is listed in no particular order and the tests compare against
    // fixed lists.
    static std::vector<std::string> names(const fs::path& directory) {
        return zyn::testsupport::sortedNames(directory);
    }

    TempRoot root;
    kel::testing::Capture capture;
};

TEST_F(FileUtilsTest, PlainFileNames) {
    struct Case {
        std::string name;
        bool plain;
    };
    // Only a whole name of "." or ".." is refused, so "a..b" passes. A backslash is refused even
    // though Linux allows it in a name. The last case passes its length of 3 explicitly, since a
    // plain literal would end at the zero byte.
    const Case cases[] = {
        {"SUBLOG1.BIN", true},
        {".hidden", true},
        {"a..b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/etc", false},
        {"a\\b", false},
        {"..\\x", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
    }
}

// The mode bits of `path` itself (a link is not followed).
mode_t modeOf(const fs::path& path) {
    // A path that cannot be read gives 0, the same as a file without any permission bits. The mask
    // keeps the set-id and sticky bits as well as the nine permission bits.
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// What differs in `path` from a file of `content` and `mode`; "" when nothing does.
std::string fileDiffers(const fs::path& path, const std::string& content, mode_t mode) {
    // Returns a text instead of asserting, so that it can also serve inside a loop that must reach
    // its clean-up, as in the race test below.
    if (readFile(path) != content) {
        return path.string() + " lost its content";
    }
    if (modeOf(path) != mode) {
        return path.string() + " has mode " + std::to_string(modeOf(path));
    }
    return "";
}

TEST_F(FileUtilsTest, RemoveDir_RemovesTreeWithReadOnlyEntries) {
    // As a user the permission bits apply to: the directories must be opened up to be emptied.
    const fs::path work = unprivilegedDirectory(root.path(), "work");
    // This asks whether the path is an empty string, not whether the directory has no entries; an
    // empty path means the directory could not be set up.
    ASSERT_FALSE(work.empty());
    // The lambda reports by its return value: an empty string is success, and anything else
    // appears in the failure message.
    EXPECT_EQ(runUnprivileged([&]() -> std::string {
                  // All files are written before any permission is taken away. Removing an entry
                  // needs write and search permission on its directory, whatever the entry's own
                  // mode, so 0500 on `a/b` and on `tree` and 0 on `locked` each block the removal
                  // until they are changed.
                  root.write("work/tree/a/b/deep.txt", "x");
                  root.write("work/tree/locked/inside.txt", "x");
                  ::chmod(root.write("work/tree/ro.txt", "y").c_str(), 0400);
                  ::chmod((work / "tree/a/b").c_str(), 0500);
                  ::chmod((work / "tree/locked").c_str(), 0);
                  ::chmod((work / "tree").c_str(), 0500);
                  removeDir(work / "tree");
                  // The link status is used so that even a dangling link left under this name
                  // would count as still there.
                  return fs::exists(fs::symlink_status(work / "tree")) ? "the tree is still there"
                                                                       : "";
              }),
              "");
}

TEST_F(FileUtilsTest, EmptyDir_KeepsTheDirectoryWithItsSearchBit) {
    const fs::path work = unprivilegedDirectory(root.path(), "work");
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(runUnprivileged([&]() -> std::string {
                  root.write("work/dir/a.txt", "x");
                  root.write("work/dir/sub/b.txt", "x");
                  root.write("work/dir/ro/c.txt", "x");
                  ::chmod((work / "dir/ro").c_str(), 0500);
                  ::chmod((work / "dir").c_str(), 0750);
                  // `ro` has no write bit, so `c.txt` can go only after that directory's mode is
                  // changed. The mode of `dir` itself has to be 0750 again, or still, at the end.
                  emptyDir((work / "dir").string());
                  if (!fs::is_directory(work / "dir") || !names(work / "dir").empty()) {
                      return "the directory is not empty";
                  }
                  return modeOf(work / "dir") == 0750 ? "" : "the emptied directory's mode moved";
              }),
              "");
}

TEST_F(FileUtilsTest, Removal_LeavesWhatLinksPointToAsItWas) {
    // `write` returns the path of the file, so its parent is the outside directory.
    const fs::path outside = root.write("outside/keep.txt", "keep").parent_path();
    const fs::path outsideFile = root.write("outside.txt", "keep too");
    ::chmod(outsideFile.c_str(), 0644);
    ::chmod(outside.c_str(), 0755);
    root.write("tree/file.txt", "x");
    root.write("tree/sub/file.txt", "x");
    fs::create_directory_symlink(outside, root / "tree/dirlink");
    fs::create_symlink(outsideFile, root / "tree/filelink");
    // A hard link shares its inode with `outside.txt`. Changing the mode through the name inside
    // the tree would therefore show on the outside file, which is why its mode is checked along
    // with its content.
    fs::create_hard_link(outsideFile, root / "tree/sub/hardlink");
    // Opening a pipe for reading normally blocks until a writer appears, so a removal that opened
    // every entry that way would hang here.
    ASSERT_EQ(::mkfifo((root / "tree/sub/pipe").c_str(), 0600), 0);

    removeDir(root / "tree");

    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
    EXPECT_EQ(names(outside), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(fileDiffers(outsideFile, "keep too", 0644), "")
        << "neither a link's target nor a hard link's inode is chmod-ed";
}

TEST_F(FileUtilsTest, RemovalRace_ALinkSwappedInNeverReachesOutside) {
    // Outside the tree: a directory of 50 files and a file, each with its mode.
    const fs::path outside = root / "outside";
    fs::create_directory(outside);
    for (int i = 0; i < 50; ++i) {
        root.write("outside/f" + std::to_string(i), "outside");
    }
    ::chmod(outside.c_str(), 0755);
    const fs::path outsideFile = root.write("outside.txt", "outside file");
    ::chmod(outsideFile.c_str(), 0644);

    // While the tree is emptied or removed, a thread keeps exchanging a directory with a link
    // to the outside directory, and a file with a link to the outside file. Between runs the
    // thread pauses, so that the next tree is built without it.
    const fs::path tree = root / "tree";
    // Atomic because the exchange loop reads it without the mutex. `quit` and `busy` are plain and
    // are touched only with the mutex held.
    std::atomic<bool> swapping{false};
    bool quit = false;
    bool busy = false;
    std::mutex mutex;
    std::condition_variable changed;
    // Each exchange swaps two names in one atomic step, so neither name is missing in between. `d`
    // and `l` trade a directory for a link, `f` and `k` a file for a link. Results are ignored,
    // because the exchange fails as soon as the removal has taken one of the names.
    std::thread swapper([&] {
        const std::string d = (tree / "d").string(), l = (tree / "l").string();
        const std::string f = (tree / "f").string(), k = (tree / "k").string();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return swapping.load() || quit; });
                if (quit) {
                    return;
                }
                // Set in the same hold of the mutex in which `swapping` was seen. The main thread
                // therefore cannot find `busy` false while an exchange is about to start.
                busy = true;
            }
            while (swapping.load()) {
                ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
                ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, k.c_str(), RENAME_EXCHANGE);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                busy = false;
            }
            changed.notify_all();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string damage;
    int runs = 0;
    // Ends at 300 runs, after three seconds or at the first damage, whichever comes first.
    for (; runs < 300 && damage.empty() && std::chrono::steady_clock::now() < deadline; ++runs) {
        const fs::path stage = root / "stage";
        fs::create_directories(stage / "d/inner");
        root.write("stage/d/one", "1");
        root.write("stage/d/inner/two", "2");
        root.write("stage/f", "f");
        fs::create_directory_symlink(outside, stage / "l");
        fs::create_symlink(outsideFile, stage / "k");
        // The tree is built under another name and moved in whole. A rename can replace an
        // existing directory only if that is empty, so every run has to leave `tree` empty or
        // gone.
        if (::rename(stage.c_str(), tree.c_str()) != 0) {
            damage = std::string("the next tree cannot be moved in: ") + std::strerror(errno);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Changed under the mutex although it is atomic. Otherwise the swapper could test its
            // condition, miss the change and then sleep through the notification.
            swapping = true;
        }
        changed.notify_all();
        // Even runs empty the tree and odd runs remove it, so both operations meet the swapping
        // thread.
        if (runs % 2 == 0) {
            emptyDir(tree);
        } else {
            removeDir(tree);
        }
        // The order matters: clearing the flag ends the exchange loop, and the wait below makes
        // sure the last exchange is over before the outside files are checked and the tree is
        // cleaned up.
        swapping = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !busy; });
        }
        // Following the swapped-in link would lower the count of 50 files, and opening up the
        // directory for removal would move its mode. Either one ends the loop.
        if (names(outside).size() != 50u || modeOf(outside) != 0755) {
            damage = "the outside directory changed";
        } else {
            damage = fileDiffers(outsideFile, "outside file", 0644);
        }
        // Leaves `tree` empty for the next rename. If the removal already took the whole tree,
        // this does nothing.
        emptyDir(tree);  // what a swap kept from the removal, now without the thread
    }
    {
        // Reached from every exit of the loop, including the break. Nothing between the thread's
        // start and its join may return early, because destroying a joinable std::thread
        // terminates the program; hence the checks come after the join.
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    swapper.join();
    EXPECT_EQ(damage, "") << "after " << runs << " runs";
    // Guards against a pass that hardly tried: a machine too slow for 20 runs within the deadline
    // fails here.
    EXPECT_GE(runs, 20);
}

TEST_F(FileUtilsTest, RemovalThroughANamedLink_FollowsOnlyTheNamedDirectory) {
    // emptyDir follows a link it is given (the directory's own look-up follows links) but no
    // link inside; removeDir removes a link itself and leaves its target as it was.
    root.write("target/inside.txt", "x");
    root.write("target/sub/deeper.txt", "x");
    root.write("far/keep.txt", "keep");
    fs::create_directory_symlink(root / "far", root / "target/innerlink");
    fs::create_directory_symlink(root / "target", root / "link");
    // Three things are told apart below: the named link survives, its target is emptied, and the
    // link inside the target goes without its own target being touched.
    emptyDir(root / "link");
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(names(root / "target").empty());
    EXPECT_EQ(readFile(root / "far/keep.txt"), "keep");

    root.write("target2/inside.txt", "x");
    fs::create_directory_symlink(root / "target2", root / "link2");
    removeDir(root / "link2");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link2")));
    EXPECT_EQ(names(root / "target2"), std::vector<std::string>{"inside.txt"});
}

TEST_F(FileUtilsTest, RemovalOfWhatIsNotADirectory) {
    // A missing path: nothing happens and nothing is traced; a plain file stays.
    removeDir(root / "missing");
    emptyDir(root / "missing");
    EXPECT_TRUE(capture.tracesContaining("ERROR").empty());

    const fs::path file = root.write("plain.txt", "x");
    // A plain file is neither removed nor truncated by the directory functions, and this too
    // counts as nothing to do rather than as an error.
    removeDir(file);
    emptyDir(file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(capture.tracesContaining("ERROR").empty());
}

TEST_F(FileUtilsTest, CreateDir_OneLevelOnly) {
    createDir((root / "one").string());
    EXPECT_TRUE(fs::is_directory(root / "one"));
    EXPECT_EQ(fs::status(root / "one").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // Creating an existing directory is only traced. The second failure, a missing parent, is
    // traced as an error and creates no part of the path.
    createDir((root / "one").string());
    EXPECT_EQ(capture.tracesContaining("already exists").size(), 1u);

    createDir((root / "missing/two").string());
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_EQ(capture.tracesContaining("ERROR: [").size(), 1u);
}

TEST_F(FileUtilsTest, CreateWithNames_WritesEachNameAndSkipsOthers) {
    // Unlike createDir this makes the missing parents `a` and `b`. Each file holds its own name as
    // content. The last two names are skipped without undoing the files already written.
    create((root / "a/b").string(), {"one.txt", "two.txt", "../escape.txt", ""});
    EXPECT_EQ(readFile(root / "a/b/one.txt"), "one.txt");
    EXPECT_EQ(readFile(root / "a/b/two.txt"), "two.txt");
    EXPECT_EQ(names(root / "a/b"), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_FALSE(fs::exists(root / "a/escape.txt"));
}

TEST_F(FileUtilsTest, LookUps) {
    const std::string dir = (root / "look").string();
    fs::create_directory(dir);
    // With no entries there is none of a wrong extension, so the check passes, while the look-ups
    // return their empty results.
    EXPECT_TRUE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(getFirstEntry(dir), std::nullopt);
    EXPECT_EQ(findFileFuzzy(dir, ""), "");

    root.write("look/Report.TXT", "x");
    EXPECT_TRUE(existsDir(dir));
    EXPECT_FALSE(existsDir(dir + "/Report.TXT"));
    // The look-ups differ in strictness. checkFile ignores case but needs the whole name, so
    // "report.tx" fails. findFileFuzzy takes any part of the name but minds case, so "port" is
    // found and "PORT" is not.
    EXPECT_TRUE(checkFile(dir, "report.txt"));
    EXPECT_FALSE(checkFile(dir, "report.tx"));
    EXPECT_TRUE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(findFileFuzzy(dir, ""), "Report.TXT");
    EXPECT_EQ(findFileFuzzy(dir, "port"), "Report.TXT");
    EXPECT_EQ(findFileFuzzy(dir, "PORT"), "");
    EXPECT_EQ(getFirstEntry(dir), dir + "/Report.TXT");
    EXPECT_EQ(findDirFuzzy(dir, ""), "");

    fs::create_directory(root / "look/logs.old");
    // Directories are checked as well: `logs.old` has the extension "old", which is not in the
    // list, and the trace names it.
    EXPECT_FALSE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(capture.tracesContaining("NOT OK: logs.old").size(), 1u);
    EXPECT_EQ(findDirFuzzy(dir, "logs"), dir + "/logs.old");
    // For `logs.old` the search sees the stem "logs" only, so "old" is not found.
    EXPECT_EQ(findDirFuzzy(dir, "old"), "") << "the stem drops the last extension";
    EXPECT_THROW(checkExtensions(dir + "/missing", {"txt"}), fs::filesystem_error);
}

TEST_F(FileUtilsTest, FreeSpaceBoundary) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t size;
        std::uint64_t available;
        bool room;
    };
    // Room needs strictly more than the size plus 1000: a size of 10 fails at 1010 and passes at
    // 1011. The sizes near the maximum cover overflow: kMax - 500 plus 1000 would wrap to 499, and
    // a plain comparison with the available space would then wrongly find room.
    const Case cases[] = {
        {0, 1000, false},  {0, 1001, true},           {10, 1010, false},   {10, 1011, true},
        {5000, 10, false}, {kMax - 500, kMax, false}, {kMax, kMax, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasRoomFor(c.size, c.available), c.room) << c.size << " / " << c.available;
    }
    const fs::path file = root.write("f.bin", "abc");
    EXPECT_TRUE(isEnoughFreeSpaceAvailable(file, root.path()));
    // A source whose size cannot be read counts as not fitting.
    EXPECT_FALSE(isEnoughFreeSpaceAvailable(root / "missing", root.path()));
}

TEST_F(FileUtilsTest, SaveCopy_CopiesWholeContent) {
    // 30737 bytes, deliberately no round size. Since 7 is odd, the fill runs through all 256 byte
    // values, zero and line feed among them, so a copy that treats the content as text is noticed.
    std::string big(3 * 10240 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + 3);
    }
    for (const std::string& content : {std::string(), std::string("short"), big}) {
        const fs::path source = root.write("src.bin", content);
        // From the second pass on, `dst.bin` already exists, so replacing a file is covered as
        // well as creating one.
        ASSERT_TRUE(doSaveCopy(source, root / "dst.bin"));
        EXPECT_EQ(readFile(root / "dst.bin"), content);
    }
    EXPECT_EQ(names(root.path()), (std::vector<std::string>{"dst.bin", "src.bin"}))
        << "no temporary file stays behind";
}

TEST_F(FileUtilsTest, SaveCopy_FailureKeepsTheExistingDestination) {
    root.write("srcdir/x", "x");
    fs::create_symlink(root.write("real.txt", "real"), root / "srclink");
    const fs::path good = root.write("dest/good.txt", "good");
    fs::create_directory(root / "dest/occupied");
    struct Case {
        const char* what;
        fs::path source;
        fs::path destination;
    };
    // The first three cases fail because of the source and the last two because of the
    // destination. The link is refused although it leads to a regular file.
    const Case cases[] = {
        {"missing source", root / "missing", good},
        {"source is a directory", root / "srcdir", good},
        {"source is a link", root / "srclink", good},
        {"destination is a directory", root / "real.txt", root / "dest/occupied"},
        {"destination directory missing", root / "real.txt", root / "nodir/x.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(doSaveCopy(c.source, c.destination)) << c.what;
        EXPECT_EQ(readFile(good), "good") << c.what;
        EXPECT_TRUE(fs::is_directory(root / "dest/occupied")) << c.what;
        // The exact listing also shows that no partly written file is left in the destination
        // directory after a failure.
        EXPECT_EQ(names(root / "dest"), (std::vector<std::string>{"good.txt", "occupied"}))
            << c.what;
    }
}

TEST_F(FileUtilsTest, SaveCopy_KeepsTheSourcesPermissionBits) {
    for (const mode_t mode : {0600u, 0640u, 0755u}) {
        const fs::path source = root.write("src.bin", "content");
        ::chmod(source.c_str(), mode);
        // After the first pass the destination exists with the mode of the pass before, for
        // example 0600 when 0640 is expected. The mode must therefore come from the source and not
        // from the file being replaced.
        ASSERT_TRUE(doSaveCopy(source, root / "dst.bin"));
        EXPECT_EQ(modeOf(root / "dst.bin"), mode);
    }
}

TEST_F(FileUtilsTest, SaveCopy_PlantedHardLinkAndPipe_AreReplacedNotWrittenThrough) {
    const fs::path outside = root.write("outside.txt", "outside");
    ::chmod(outside.c_str(), 0644);
    fs::create_directory(root / "dest");
    // `linked.txt` and `outside.txt` are now one inode, so opening the destination and writing
    // into it would change the outside file. The source has mode 0600 and the outside file 0644,
    // so a mode set through the link would show too.
    fs::create_hard_link(outside, root / "dest/linked.txt");
    ASSERT_EQ(::mkfifo((root / "dest/pipe.txt").c_str(), 0644), 0);
    const fs::path source = root.write("src.txt", "copied");
    ::chmod(source.c_str(), 0600);

    EXPECT_TRUE(doSaveCopy(source, root / "dest/linked.txt"));
    // Opening a pipe for writing normally waits for a reader, so this returns only if the copy is
    // made elsewhere and then put in place of the pipe.
    EXPECT_TRUE(doSaveCopy(source, root / "dest/pipe.txt"));
    EXPECT_EQ(fileDiffers(outside, "outside", 0644), "");
    EXPECT_EQ(readFile(root / "dest/linked.txt"), "copied");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "dest/pipe.txt")));

    // A pipe as the source is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((root / "srcpipe").c_str(), 0644), 0);
    EXPECT_FALSE(doSaveCopy(root / "srcpipe", root / "dest/from-pipe.txt"));
    EXPECT_EQ(names(root / "dest"), (std::vector<std::string>{"linked.txt", "pipe.txt"}));
}

TEST_F(FileUtilsTest, CopyFile_NeedsSourceAndDestinationFolder) {
    root.write("from/a.txt", "a");
    fs::create_directory(root / "to");
    EXPECT_TRUE(copyFile("a.txt", (root / "from").string(), (root / "to").string()));
    EXPECT_EQ(readFile(root / "to/a.txt"), "a");
    EXPECT_FALSE(copyFile("b.txt", (root / "from").string(), (root / "to").string()));
    EXPECT_FALSE(copyFile("a.txt", (root / "from").string(), (root / "none").string()));
    // Counts the two failures above, the missing file and the missing folder. The call below is
    // not part of the count.
    EXPECT_EQ(capture.tracesContaining("file or destination does not exist").size(), 2u);
    // Seen from `to`, this path leads to a file that exists, so it is the form of the name that
    // has to be refused.
    EXPECT_FALSE(copyFile("../from/a.txt", (root / "to").string(), (root / "to").string()));
}

TEST_F(FileUtilsTest, FlattenWithExtension_CopiesExactExtensionFlat) {
    root.write("esw/TOP.TXT", "top");
    root.write("esw/sub/deep/DEEP.TXT", "deep");
    root.write("esw/lower.txt", "lower");
    root.write("esw/Mixed.Txt", "mixed");
    root.write("esw/SUBLOG1.BIN", "bin");
    root.write("esw/sub/TXT", "no extension");
    // std::filesystem treats a name like ".TXT" as a stem without an extension, so a match resting
    // on `extension()` alone would miss this file.
    root.write("esw/.TXT", "a report named by its extension only");
    // The pipe and the link below carry the wanted extension but are not regular files, so both
    // must be left out.
    ASSERT_EQ(::mkfifo((root / "esw/PIPE.TXT").c_str(), 0644), 0);
    fs::create_symlink(root.write("secret.TXT", "outside"), root / "esw/LINK.TXT");
    // The link is made before its target exists, which is allowed. `FAR.TXT` can be reached only
    // through it and must not turn up in the reports.
    fs::create_directory_symlink(root / "elsewhere", root / "esw/dirlink");
    root.write("elsewhere/FAR.TXT", "far");
    fs::create_directory(root / "reports");

    EXPECT_TRUE(flattenAndCopyDirectoryFilesWithExtension((root / "esw").string(),
                                                          (root / "reports").string(), ".TXT"));
    // Case counts, so `lower.txt` and `Mixed.Txt` are absent. `DEEP.TXT` loses its two folders,
    // and `TXT` has no dot to match.
    EXPECT_EQ(names(root / "reports"), (std::vector<std::string>{".TXT", "DEEP.TXT", "TOP.TXT"}));
    EXPECT_EQ(readFile(root / "reports/DEEP.TXT"), "deep");
}

TEST_F(FileUtilsTest, FlattenWithExtension_ANameWithABackslashIsSkippedAndTheRestCopied) {
    for (const char* name : {"A.TXT", "B\\C.TXT", "D.TXT", "E.TXT", "..\\F.TXT"}) {
        // A backslash is an ordinary character in a Linux name, so "..\\F.TXT" is a single file
        // inside `esw` and not a path out of it.
        root.write(std::string("esw/") + name, name);
    }
    fs::create_directory(root / "reports");
    // Still true: a skipped name does not count as a failure, unlike a copy that fails.
    EXPECT_TRUE(flattenAndCopyDirectoryFilesWithExtension((root / "esw").string(),
                                                          (root / "reports").string(), ".TXT"));
    EXPECT_EQ(names(root / "reports"), (std::vector<std::string>{"A.TXT", "D.TXT", "E.TXT"}));
    EXPECT_EQ(capture.tracesContaining("Not a plain file name, not copied").size(), 2u);
}

TEST_F(FileUtilsTest, FlattenWithExtension_SameNameOverwritesAndMissingSourceFails) {
    root.write("esw/a/R.TXT", "first");
    root.write("esw/b/R.TXT", "second");
    fs::create_directory(root / "reports");
    std::string last;
    // Both files land on the same flat name and the later one wins. Which one is later depends on
    // the directory's own order, so the test walks the tree the same way first and remembers the
    // last content.
    for (const auto& entry : fs::recursive_directory_iterator(root / "esw")) {
        if (entry.path().filename() == "R.TXT") {
            last = readFile(entry.path());
        }
    }
    EXPECT_TRUE(flattenAndCopyDirectoryFilesWithExtension((root / "esw").string(),
                                                          (root / "reports").string(), ".TXT"));
    EXPECT_EQ(readFile(root / "reports/R.TXT"), last);

    EXPECT_FALSE(flattenAndCopyDirectoryFilesWithExtension((root / "missing").string(),
                                                           (root / "reports").string(), ".TXT"));
    EXPECT_EQ(capture.tracesContaining("does not exist or is not a directory").size(), 1u);
}

TEST_F(FileUtilsTest, FlattenedCopy_StopsAtTheFirstFailure) {
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) {
        root.write(std::string("src/") + name, name);
    }
    // The order of the walk is not fixed by the names, so it is recorded first. The blocked file
    // is then the third one visited, whichever name that is, which leaves two before it and two
    // after it.
    std::vector<std::string> order;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        order.push_back(entry.path().filename().string());
    }
    // The third file's place in the destination is taken by a directory.
    fs::create_directories(root / "dst" / order[2]);

    EXPECT_FALSE(flattenAndCopyDirectory((root / "src").string(), (root / "dst").string()));
    EXPECT_EQ(readFile(root / "dst" / order[0]), order[0]);
    EXPECT_EQ(readFile(root / "dst" / order[1]), order[1]);
    // The directory in the way is left as it is. The two files before it stay copied, so a failure
    // does not roll back earlier copies.
    EXPECT_TRUE(fs::is_directory(root / "dst" / order[2]));
    EXPECT_FALSE(fs::exists(root / "dst" / order[3]));
    EXPECT_FALSE(fs::exists(root / "dst" / order[4]));
}

// An archive written entry by entry with libzip, for names and kinds the wrapper never makes.
struct RawEntry {
    std::string name;
    std::string content;
    mode_t type = S_IFREG;
    const char* password = nullptr;  // AES-256 encrypted with it when set
};

fs::path writeRawArchive(const fs::path& file, const std::vector<RawEntry>& entries,
                         bool stored = false) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const RawEntry& entry : entries) {
        // The final 0 leaves the buffer with the caller and libzip does not copy it. It is read
        // when the archive is closed, so `entries` has to stay alive and unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const auto index =
            static_cast<zip_uint64_t>(zip_file_add(archive, entry.name.c_str(), source, 0));
        // For Unix the mode sits in the upper 16 bits: a regular file is 0100644, or 0x81A4, and
        // becomes 0x81A40000. This is how an entry is marked as a link or a directory.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         (entry.type | 0644u) << 16);
        if (stored) {
            zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        }
        if (entry.password != nullptr) {
            zip_file_set_encryption(archive, index, ZIP_EM_AES_256, entry.password);
        }
    }
    // The archive file is written here; until then the entries are only queued.
    zip_close(archive);
    return file;
}

// An archive whose last entry's data is changed after it was written (stored, so that its bytes
// are found as they are): it fails its check when it is read.
fs::path writeArchiveFailingItsCheck(const fs::path& file, const std::vector<RawEntry>& entries) {
    writeRawArchive(file, entries, true);
    std::string bytes = readFile(file);
    const std::string& last = entries.back().content;
    // Searching from the end finds the last entry's data even if an earlier entry has the same
    // bytes. The content must not be empty, since the next line changes its middle byte.
    const std::size_t at = bytes.rfind(last);
    // Flips bits of one byte and leaves every length alone, so the archive still opens and only
    // the stored checksum disagrees. In 42000 times 'p', byte 21000 turns from 0x70 into 0x25.
    bytes[at + last.size() / 2] ^= 0x55;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is returned.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
}

TEST_F(FileUtilsTest, ZipAndUnzip_RoundTrip) {
    root.write("src/a.txt", "alpha");
    root.write("src/sub/b.bin", std::string("b\0b", 3));
    fs::create_directory(root / "src/empty");
    fs::create_symlink(root.write("outside.txt", "no"), root / "src/link");
    ASSERT_TRUE(zip((root / "src").string(), (root / "out.zip").string()));

    ASSERT_TRUE(unzip((root / "out.zip").string(), (root / "dst").string()));
    // The link does not come back, neither as a link nor as a copy of its target, while the empty
    // directory does.
    EXPECT_EQ(names(root / "dst"), (std::vector<std::string>{"a.txt", "empty", "sub"}));
    EXPECT_EQ(readFile(root / "dst/a.txt"), "alpha");
    EXPECT_EQ(readFile(root / "dst/sub/b.bin"), std::string("b\0b", 3));
    EXPECT_TRUE(fs::is_directory(root / "dst/empty"));

    EXPECT_FALSE(zip((root / "missing").string(), (root / "none.zip").string()));
    EXPECT_FALSE(fs::exists(root / "none.zip"));
}

TEST_F(FileUtilsTest, Unzip_RejectsEntriesThatLeaveTheTarget) {
    // Each archive has one entry that must not be extracted: a way up, an absolute path, a way up
    // behind a folder, a backslash, a drive prefix and a link. Where `ok.txt` comes first, it must
    // not be left behind either.
    const std::vector<RawEntry> hostile[] = {
        {{"ok.txt", "x"}, {"../evil.txt", "x"}},
        {{"/abs/evil.txt", "x"}},
        {{"a/../../evil.txt", "x"}},
        {{"..\\evil.txt", "x"}},
        {{"C:evil.txt", "x"}},
        {{"ok.txt", "x"}, {"link", "../..", S_IFLNK}},
    };
    int n = 0;
    for (const auto& entries : hostile) {
        const fs::path archive = writeRawArchive(root / "hostile.zip", entries);
        // One level deeper than needed, so that an escape by one step lands in a folder that is
        // listed below: from `t1/inner`, "../evil.txt" would become `t1/evil.txt`.
        const fs::path target = root / ("t" + std::to_string(++n)) / "inner";
        root.write(target.lexically_relative(root.path()).string() + "/keep.txt", "keep");
        // Needed so that the count below belongs to this archive alone.
        capture.clear();
        EXPECT_FALSE(unzip(archive.string(), target.string())) << entries.back().name;
        EXPECT_EQ(capture.tracesContaining("[result=3]").size(), 1u) << "rejected, not unreadable";
        EXPECT_EQ(names(target), (std::vector<std::string>{"keep.txt"})) << entries.back().name;
        EXPECT_EQ(names(target.parent_path()), (std::vector<std::string>{"inner"}));
    }
    EXPECT_FALSE(fs::exists(root / "evil.txt"));
    EXPECT_FALSE(fs::exists("/abs/evil.txt"));
}

TEST_F(FileUtilsTest, Unzip_FailureRemovesOnlyWhatItCreated) {
    // "a" is written as a file, then "a/b" needs it to be a directory.
    const fs::path archive =
        writeRawArchive(root / "clash.zip", {{"new/one.txt", "1"}, {"a", "file"}, {"a/b", "x"}});
    root.write("dst/keep.txt", "keep");
    EXPECT_FALSE(unzip(archive.string(), (root / "dst").string()));
    EXPECT_EQ(capture.tracesContaining("[result=2]").size(), 1u);
    // `new/one.txt` was a valid entry ahead of the clash, yet neither it nor its folder remains,
    // while the file that was there before does.
    EXPECT_EQ(names(root / "dst"), (std::vector<std::string>{"keep.txt"}));

    // Here neither `fresh` nor `dst` exists beforehand, so both count as made by the extraction.
    EXPECT_FALSE(unzip(archive.string(), (root / "fresh/dst").string()));
    EXPECT_FALSE(fs::exists(root / "fresh")) << "folders the extraction made go too";

    // A link planted in the destination does not redirect a write.
    fs::create_directory(root / "outside");
    fs::create_directory_symlink(root / "outside", root / "dst/sub");
    const fs::path through = writeRawArchive(root / "through.zip", {{"sub/x.txt", "x"}});
    EXPECT_FALSE(unzip(through.string(), (root / "dst").string()));
    EXPECT_TRUE(names(root / "outside").empty());
}

TEST_F(FileUtilsTest, Unzip_AnEntryFailingItsCheck_LeavesTheDestinationAsItWas) {
    root.write("dst/one.txt", "old one");
    root.write("dst/precious.txt", "precious");
    root.write("dst/sub/keep.txt", "keep");
    // The damaged entry comes last, after two intact ones. Writing straight into the destination
    // would have replaced `one.txt` and added `sub/two.txt` before the damage was noticed.
    const std::vector<RawEntry> entries = {
        {"one.txt", "new one"}, {"sub/two.txt", "two"}, {"precious.txt", std::string(42000, 'p')}};
    const fs::path bad = writeArchiveFailingItsCheck(root / "bad.zip", entries);

    EXPECT_FALSE(unzip(bad.string(), (root / "dst").string()));
    EXPECT_EQ(capture.tracesContaining("[entry=precious.txt]").size(), 1u);
    EXPECT_EQ(readFile(root / "dst/one.txt"), "old one");
    EXPECT_EQ(readFile(root / "dst/precious.txt"), "precious");
    EXPECT_EQ(names(root / "dst"), (std::vector<std::string>{"one.txt", "precious.txt", "sub"}));
    EXPECT_EQ(names(root / "dst/sub"), std::vector<std::string>{"keep.txt"});
    // Lists the parent too, because a working folder for the extraction would show up there.
    EXPECT_EQ(names(root.path()), (std::vector<std::string>{"bad.zip", "dst"}))
        << "nothing is left beside the destination";

    // The same archive whole: its files replace those of the same names, the rest stays, and
    // directories are merged.
    const fs::path good = writeRawArchive(root / "good.zip", entries);
    EXPECT_TRUE(unzip(good.string(), (root / "dst").string()));
    EXPECT_EQ(readFile(root / "dst/one.txt"), "new one");
    EXPECT_EQ(readFile(root / "dst/precious.txt"), std::string(42000, 'p'));
    EXPECT_EQ(names(root / "dst/sub"), (std::vector<std::string>{"keep.txt", "two.txt"}));
    EXPECT_EQ(names(root.path()), (std::vector<std::string>{"bad.zip", "dst", "good.zip"}));
}

TEST_F(FileUtilsTest, Unzip_PlantedHardLinkAndPipe_AreReplacedNotWrittenThrough) {
    const fs::path outside = root.write("outside.txt", "outside");
    ::chmod(outside.c_str(), 0644);
    fs::create_directory(root / "dst");
    fs::create_hard_link(outside, root / "dst/one.txt");
    ASSERT_EQ(::mkfifo((root / "dst/pipe.txt").c_str(), 0644), 0);
    const fs::path archive =
        writeRawArchive(root / "a.zip", {{"one.txt", "one"}, {"pipe.txt", "pipe"}});

    EXPECT_TRUE(unzip(archive.string(), (root / "dst").string()));
    EXPECT_EQ(fileDiffers(outside, "outside", 0644), "");
    // Down from 2: the name in the destination now belongs to a new inode, and the outside file
    // keeps only its own name.
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_EQ(readFile(root / "dst/one.txt"), "one");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "dst/pipe.txt")));
    EXPECT_EQ(readFile(root / "dst/pipe.txt"), "pipe");
}

TEST_F(FileUtilsTest, Unzip_OverTheSizeOrEntryBound_FailsAndChangesNothing) {
    // The total is limited to 1 MiB and the number of entries to 10 for the archives below.
    ScopedEnv bytes("PELK_UNZIP_MAX_TOTAL_SIZE", "1048576");
    ScopedEnv entries("PELK_UNZIP_MAX_ENTRIES", "10");
    std::vector<RawEntry> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back({"f" + std::to_string(i), "x"});
    }
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* entry;  // what the trace names
    };
    // Each case breaks one bound. A single entry of 600000 bytes fits, but two make 1200000, more
    // than 1048576, so the sizes are added up and the trace names the second entry. Too many
    // entries is reported without an entry name.
    const Case cases[] = {
        {"one entry of 2 MiB", {{"big.bin", std::string(2 << 20, '\0')}}, "[entry=big.bin]"},
        {"two entries of 600000 bytes",
         {{"a.bin", std::string(600000, 'a')}, {"b.bin", std::string(600000, 'b')}},
         "[entry=b.bin]"},
        {"11 entries", eleven, "[entry=] [reason=more entries than the limit of 10]"},
    };
    root.write("dst/keep.txt", "keep");
    for (const Case& c : cases) {
        capture.clear();
        const fs::path archive = writeRawArchive(root / "bound.zip", c.entries);
        // The archives themselves stay small because their content compresses well, so the bound
        // has to apply to the unpacked size.
        EXPECT_LT(fs::file_size(archive), 100000u) << c.what;
        EXPECT_FALSE(unzip(archive.string(), (root / "dst").string())) << c.what;
        EXPECT_EQ(capture.tracesContaining("[result=5]").size(), 1u) << c.what;
        EXPECT_EQ(capture.tracesContaining(c.entry).size(), 1u) << c.what;
        EXPECT_EQ(names(root / "dst"), std::vector<std::string>{"keep.txt"}) << c.what;
        EXPECT_EQ(names(root.path()), (std::vector<std::string>{"bound.zip", "dst"})) << c.what;
    }

    // At the bounds the archive goes in; a bound that is no number keeps its default.
    eleven.pop_back();
    EXPECT_TRUE(unzip(writeRawArchive(root / "ten.zip", eleven).string(), (root / "ten").string()));
    ScopedEnv notANumber("PELK_UNZIP_MAX_ENTRIES", "ten");
    // The same eleven entries that failed under the limit of 10 now go in.
    EXPECT_TRUE(unzip(writeRawArchive(root / "bound.zip", cases[2].entries).string(),
                      (root / "eleven").string()));
    EXPECT_EQ(capture.tracesContaining("PELK_UNZIP_MAX_ENTRIES 'ten' is not a whole number").size(),
              1u);
}

TEST_F(FileUtilsTest, UnzipEncrypted_RefusesAnArchiveWithAPlainFileEntry) {
    const char* password = "s3cret-pass";
    // The plain entry is once alone and once behind an encrypted one, so looking at the first
    // entry only would not be enough. Both times the trace must name the plain entry.
    const std::vector<RawEntry> archives[] = {
        {{"log.txt", "plain"}},
        {{"enc.txt", "encrypted", S_IFREG, password}, {"log.txt", "plain"}},
    };
    for (const auto& entries : archives) {
        capture.clear();
        const fs::path archive = writeRawArchive(root / "mixed.zip", entries);
        EXPECT_FALSE(unzipEncrypted(archive.string(), (root / "out").string(), password));
        // The refusal leaves no trace on disk: the destination is not even created, and the
        // encrypted entry of the second archive is not unpacked.
        EXPECT_FALSE(fs::exists(root / "out"));
        EXPECT_EQ(capture.tracesContaining("[result=6] [entry=log.txt]").size(), 1u);
    }
    // Directories carry no data and need no encryption.
    const fs::path withDirectory =
        writeRawArchive(root / "dir.zip",
                        {{"logs/", "", S_IFDIR}, {"logs/enc.txt", "encrypted", S_IFREG, password}});
    EXPECT_TRUE(unzipEncrypted(withDirectory.string(), (root / "out").string(), password));
    EXPECT_EQ(readFile(root / "out/logs/enc.txt"), "encrypted");
}

TEST_F(FileUtilsTest, UnzipEncrypted_RoundTripAndWrongPassword) {
    const std::string password = "s3cret-pass";
    root.write("plain/log.txt", "engine log");
    auto job = infozip::IzipJob::CreateZipJobPtr((root / "enc.zip").string(), "", password, "",
                                                 true, true);
    job->addFile((root / "plain/log.txt").string());
    ASSERT_EQ(infozip::IInfoZip::CreateInfoZipPtr()->zip(job), infozip::zip_ok);
    EXPECT_EQ(readFile(root / "enc.zip").find("engine log"), std::string::npos);

    root.write("out/stale.txt", "old");
    ASSERT_TRUE(unzipEncrypted((root / "enc.zip").string(), (root / "out").string(), password));
    // `stale.txt` is gone: unlike `unzip`, which merges into an existing destination, this one
    // replaces what was there.
    EXPECT_EQ(names(root / "out"), (std::vector<std::string>{"log.txt"}));
    EXPECT_EQ(readFile(root / "out/log.txt"), "engine log");

    EXPECT_FALSE(unzipEncrypted((root / "enc.zip").string(), (root / "bad").string(), "wrong"));
    EXPECT_FALSE(fs::exists(root / "bad"));
    // The plain call has no password to offer, so it must fail on encrypted entries and leave no
    // folder behind.
    EXPECT_FALSE(unzip((root / "enc.zip").string(), (root / "nopass").string()));
    EXPECT_FALSE(fs::exists(root / "nopass"));
    // Covers all traces of this test, from the successful extraction as well as the failed ones:
    // the archive's password must not appear in any of them.
    for (const auto& line : capture.traces()) {
        EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::fileutils
