// File utilities on real directories under a temporary root: removal that never follows links,
// the careful copy, the flattened copies, look-ups, and zip and unzip with real archives.
#include "fileutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "infozip/infozip.h"
#include "kel/testing.h"
#include "temp_root.h"

namespace zyn::tamsel::pelk_davix::fileutils {
namespace {

namespace fs = std::filesystem;
namespace infozip = zyn::iface::infozip;
using zyn::testsupport::readFile;
using zyn::testsupport::TempRoot;

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { kel::testing::setTraceLevel(3); }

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

TEST_F(FileUtilsTest, RemoveDir_RemovesTreeWithReadOnlyEntries) {
    root.write("tree/a/b/deep.txt", "x");
    const fs::path readOnly = root.write("tree/ro.txt", "y");
    ::chmod(readOnly.c_str(), 0400);
    ::chmod((root / "tree/a/b").c_str(), 0500);
    removeDir(root / "tree");
    EXPECT_FALSE(fs::exists(root / "tree"));
}

TEST_F(FileUtilsTest, RemovalOfLinkLeavesTargetContents) {
    const fs::path outside = root.write("outside/keep.txt", "keep").parent_path();
    const fs::path outsideFile = root.write("outside.txt", "keep too");
    root.write("tree/file.txt", "x");
    fs::create_directory_symlink(outside, root / "tree/dirlink");
    fs::create_symlink(outsideFile, root / "tree/filelink");

    removeDir(root / "tree");

    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(readFile(outsideFile), "keep too");
    EXPECT_EQ(fs::status(outsideFile).permissions() & fs::perms::group_read, fs::perms::group_read)
        << "the link's target must not be chmod-ed";
}

TEST_F(FileUtilsTest, RemovalOfWhatIsNotADirectory) {
    // A missing path: nothing happens and nothing is traced; a plain file and a link to a
    // directory are not directories and stay.
    removeDir(root / "missing");
    emptyDir(root / "missing");
    EXPECT_TRUE(capture.tracesContaining("ERROR").empty());

    const fs::path file = root.write("plain.txt", "x");
    removeDir(file);
    EXPECT_TRUE(fs::exists(file));

    root.write("target/inside.txt", "x");
    fs::create_directory_symlink(root / "target", root / "link");
    emptyDir(root / "link");
    removeDir(root / "link");
    EXPECT_TRUE(fs::exists(root / "target/inside.txt"));
}

TEST_F(FileUtilsTest, EmptyDir_KeepsTheDirectoryWithItsSearchBit) {
    root.write("dir/a.txt", "x");
    root.write("dir/sub/b.txt", "x");
    emptyDir((root / "dir").string());
    EXPECT_TRUE(fs::is_directory(root / "dir"));
    EXPECT_TRUE(names(root / "dir").empty());
}

TEST_F(FileUtilsTest, CreateDir_OneLevelOnly) {
    createDir((root / "one").string());
    EXPECT_TRUE(fs::is_directory(root / "one"));
    EXPECT_EQ(fs::status(root / "one").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    createDir((root / "one").string());
    EXPECT_EQ(capture.tracesContaining("already exists").size(), 1u);

    createDir((root / "missing/two").string());
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_EQ(capture.tracesContaining("ERROR: [").size(), 1u);
}

TEST_F(FileUtilsTest, CreateWithNames_WritesEachNameAndSkipsOthers) {
    create((root / "a/b").string(), {"one.txt", "two.txt", "../escape.txt", ""});
    EXPECT_EQ(readFile(root / "a/b/one.txt"), "one.txt");
    EXPECT_EQ(readFile(root / "a/b/two.txt"), "two.txt");
    EXPECT_EQ(names(root / "a/b"), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_FALSE(fs::exists(root / "a/escape.txt"));
}

TEST_F(FileUtilsTest, LookUps) {
    const std::string dir = (root / "look").string();
    fs::create_directory(dir);
    EXPECT_TRUE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(getFirstEntry(dir), std::nullopt);
    EXPECT_EQ(findFileFuzzy(dir, ""), "");

    root.write("look/Report.TXT", "x");
    EXPECT_TRUE(existsDir(dir));
    EXPECT_FALSE(existsDir(dir + "/Report.TXT"));
    EXPECT_TRUE(checkFile(dir, "report.txt"));
    EXPECT_FALSE(checkFile(dir, "report.tx"));
    EXPECT_TRUE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(findFileFuzzy(dir, ""), "Report.TXT");
    EXPECT_EQ(findFileFuzzy(dir, "port"), "Report.TXT");
    EXPECT_EQ(findFileFuzzy(dir, "PORT"), "");
    EXPECT_EQ(getFirstEntry(dir), dir + "/Report.TXT");
    EXPECT_EQ(findDirFuzzy(dir, ""), "");

    fs::create_directory(root / "look/logs.old");
    EXPECT_FALSE(checkExtensions(dir, {"txt"}));
    EXPECT_EQ(capture.tracesContaining("NOT OK: logs.old").size(), 1u);
    EXPECT_EQ(findDirFuzzy(dir, "logs"), dir + "/logs.old");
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
    const Case cases[] = {
        {0, 1000, false},  {0, 1001, true},           {10, 1010, false},   {10, 1011, true},
        {5000, 10, false}, {kMax - 500, kMax, false}, {kMax, kMax, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasRoomFor(c.size, c.available), c.room) << c.size << " / " << c.available;
    }
    const fs::path file = root.write("f.bin", "abc");
    EXPECT_TRUE(isEnoughFreeSpaceAvailable(file, root.path()));
    EXPECT_FALSE(isEnoughFreeSpaceAvailable(root / "missing", root.path()));
}

TEST_F(FileUtilsTest, SaveCopy_CopiesWholeContent) {
    std::string big(3 * 10240 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + 3);
    }
    for (const std::string& content : {std::string(), std::string("short"), big}) {
        const fs::path source = root.write("src.bin", content);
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
        EXPECT_EQ(names(root / "dest"), (std::vector<std::string>{"good.txt", "occupied"}))
            << c.what;
    }
}

TEST_F(FileUtilsTest, CopyFile_NeedsSourceAndDestinationFolder) {
    root.write("from/a.txt", "a");
    fs::create_directory(root / "to");
    EXPECT_TRUE(copyFile("a.txt", (root / "from").string(), (root / "to").string()));
    EXPECT_EQ(readFile(root / "to/a.txt"), "a");
    EXPECT_FALSE(copyFile("b.txt", (root / "from").string(), (root / "to").string()));
    EXPECT_FALSE(copyFile("a.txt", (root / "from").string(), (root / "none").string()));
    EXPECT_EQ(capture.tracesContaining("file or destination does not exist").size(), 2u);
    EXPECT_FALSE(copyFile("../from/a.txt", (root / "to").string(), (root / "to").string()));
}

TEST_F(FileUtilsTest, FlattenWithExtension_CopiesExactExtensionFlat) {
    root.write("esw/TOP.TXT", "top");
    root.write("esw/sub/deep/DEEP.TXT", "deep");
    root.write("esw/lower.txt", "lower");
    root.write("esw/Mixed.Txt", "mixed");
    root.write("esw/SUBLOG1.BIN", "bin");
    root.write("esw/sub/TXT", "no extension");
    fs::create_symlink(root.write("secret.TXT", "outside"), root / "esw/LINK.TXT");
    fs::create_directory_symlink(root / "elsewhere", root / "esw/dirlink");
    root.write("elsewhere/FAR.TXT", "far");
    fs::create_directory(root / "reports");

    EXPECT_TRUE(flattenAndCopyDirectoryFilesWithExtension((root / "esw").string(),
                                                          (root / "reports").string(), ".TXT"));
    EXPECT_EQ(names(root / "reports"), (std::vector<std::string>{"DEEP.TXT", "TOP.TXT"}));
    EXPECT_EQ(readFile(root / "reports/DEEP.TXT"), "deep");
}

TEST_F(FileUtilsTest, FlattenWithExtension_SameNameOverwritesAndMissingSourceFails) {
    root.write("esw/a/R.TXT", "first");
    root.write("esw/b/R.TXT", "second");
    fs::create_directory(root / "reports");
    std::string last;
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
    std::vector<std::string> order;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        order.push_back(entry.path().filename().string());
    }
    // The third file's place in the destination is taken by a directory.
    fs::create_directories(root / "dst" / order[2]);

    EXPECT_FALSE(flattenAndCopyDirectory((root / "src").string(), (root / "dst").string()));
    EXPECT_EQ(readFile(root / "dst" / order[0]), order[0]);
    EXPECT_EQ(readFile(root / "dst" / order[1]), order[1]);
    EXPECT_TRUE(fs::is_directory(root / "dst" / order[2]));
    EXPECT_FALSE(fs::exists(root / "dst" / order[3]));
    EXPECT_FALSE(fs::exists(root / "dst" / order[4]));
}

// An archive written entry by entry with libzip, for names and kinds the wrapper never makes.
struct RawEntry {
    std::string name;
    std::string content;
    mode_t type = S_IFREG;
};

fs::path writeRawArchive(const fs::path& file, const std::vector<RawEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const RawEntry& entry : entries) {
        zip_source_t* source =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (entry.type | 0644u) << 16);
    }
    zip_close(archive);
    return file;
}

TEST_F(FileUtilsTest, ZipAndUnzip_RoundTrip) {
    root.write("src/a.txt", "alpha");
    root.write("src/sub/b.bin", std::string("b\0b", 3));
    fs::create_directory(root / "src/empty");
    fs::create_symlink(root.write("outside.txt", "no"), root / "src/link");
    ASSERT_TRUE(zip((root / "src").string(), (root / "out.zip").string()));

    ASSERT_TRUE(unzip((root / "out.zip").string(), (root / "dst").string()));
    EXPECT_EQ(names(root / "dst"), (std::vector<std::string>{"a.txt", "empty", "sub"}));
    EXPECT_EQ(readFile(root / "dst/a.txt"), "alpha");
    EXPECT_EQ(readFile(root / "dst/sub/b.bin"), std::string("b\0b", 3));
    EXPECT_TRUE(fs::is_directory(root / "dst/empty"));

    EXPECT_FALSE(zip((root / "missing").string(), (root / "none.zip").string()));
    EXPECT_FALSE(fs::exists(root / "none.zip"));
}

TEST_F(FileUtilsTest, Unzip_RejectsEntriesThatLeaveTheTarget) {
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
        const fs::path target = root / ("t" + std::to_string(++n)) / "inner";
        root.write(target.lexically_relative(root.path()).string() + "/keep.txt", "keep");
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
    EXPECT_EQ(names(root / "dst"), (std::vector<std::string>{"keep.txt"}));

    EXPECT_FALSE(unzip(archive.string(), (root / "fresh/dst").string()));
    EXPECT_FALSE(fs::exists(root / "fresh")) << "folders the extraction made go too";

    // A link planted in the destination does not redirect a write.
    fs::create_directory(root / "outside");
    fs::create_directory_symlink(root / "outside", root / "dst/sub");
    const fs::path through = writeRawArchive(root / "through.zip", {{"sub/x.txt", "x"}});
    EXPECT_FALSE(unzip(through.string(), (root / "dst").string()));
    EXPECT_TRUE(names(root / "outside").empty());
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
    EXPECT_EQ(names(root / "out"), (std::vector<std::string>{"log.txt"}));
    EXPECT_EQ(readFile(root / "out/log.txt"), "engine log");

    EXPECT_FALSE(unzipEncrypted((root / "enc.zip").string(), (root / "bad").string(), "wrong"));
    EXPECT_FALSE(fs::exists(root / "bad"));
    EXPECT_FALSE(unzip((root / "enc.zip").string(), (root / "nopass").string()));
    EXPECT_FALSE(fs::exists(root / "nopass"));
    for (const auto& line : capture.traces()) {
        EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::fileutils
