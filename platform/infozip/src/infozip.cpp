/*
 * Writes zip archives through libzip and extracts them so that a failure leaves the destination as
 * it was. For writing, InfoZip hands a ZipJob to an ArchiveWriter, which adds files and trees and
 * lets libzip produce the archive on closing. For reading, InfoUnzip creates one Extraction per
 * call, whose run() checks every entry, unpacks into a temporary directory and then commits by
 * rename. The Extraction destructor does the cleaning up, guided by what is still recorded in its
 * fields. Both directions share isSafeEntryName() as the rule for names.
 */
#include "infozip/infozip.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "iface/unique_fd.h"

namespace zyn::iface::infozip {

namespace fs = std::filesystem;

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        return false;
    }
    // A drive prefix ("C:") would make the name absolute elsewhere.
    if (name.size() >= 2 && name[1] == ':') {
        return false;
    }
    // Walks the parts between slashes. "a/b/" gives "a", "b" and an empty part at start 4, which
    // equals the size and so passes as the directory marker. "a//b" gives an empty part ending at
    // 2, before the size of 4, and is refused.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // Empty parts are allowed only as the directory marker at the end.
        if (part == ".." || part == "." || (part.empty() && end != name.size())) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// The members are public because ArchiveWriter and InfoZip read them directly; callers outside see
// just the IzipJob interface.
class ZipJob : public IzipJob {
public:
    ZipJob(const std::string& zipFileName, const std::string& baseFolder,
           const std::string& password, const std::string& comment, bool recurse, bool overwrite)
        : zipFileName(zipFileName),
          baseFolder(baseFolder),
          password(password),
          comment(comment),
          recurse(recurse),
          overwrite(overwrite) {}

    void setZipFileName(const std::string& name) override { zipFileName = name; }
    void addFile(const std::string& path) override { files.push_back(path); }

    std::string zipFileName;
    std::string baseFolder;
    std::string password;
    std::string comment;
    bool recurse;
    bool overwrite;
    std::vector<std::string> files;
};

// One archive being written; discarded unless closed successfully.
class ArchiveWriter {
public:
    // Keeps a reference, so the job must outlive the writer.
    ArchiveWriter(const ZipJob& job) : mJob(job) {}
    ~ArchiveWriter() {
        // Still set when write() gave up early or zip_close() failed; libzip leaves the handle to
        // the caller in both cases.
        if (mArchive != nullptr) {
            zip_discard(mArchive);
        }
    }

    bool write() {
        std::error_code ec;
        if (mJob.zipFileName.empty() || (!mJob.overwrite && fs::exists(mJob.zipFileName, ec))) {
            return false;
        }
        int error = 0;
        // ZIP_TRUNCATE starts from an empty archive whatever the file held. libzip writes nothing
        // to the path until zip_close().
        mArchive = zip_open(mJob.zipFileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (mArchive == nullptr) {
            return false;
        }
        for (const std::string& file : mJob.files) {
            if (!addTree(fs::path(file))) {
                return false;
            }
        }
        if (!mJob.comment.empty() &&
            zip_set_archive_comment(mArchive, mJob.comment.data(),
                                    static_cast<zip_uint16_t>(mJob.comment.size())) != 0) {
            return false;
        }
        // An archive without entries is not written by libzip; write an empty one ourselves.
        if (zip_get_num_entries(mArchive, 0) == 0) {
            // The handle is discarded and cleared first, so that the destructor does not discard
            // it a second time.
            zip_discard(mArchive);
            mArchive = nullptr;
            return writeEmptyArchive();
        }
        // The added files are read here, not when they were added, so they must still exist and be
        // readable at this point.
        const int closed = zip_close(mArchive);
        if (closed != 0) {
            return false;
        }
        mArchive = nullptr;
        return true;
    }

private:
    // With base "/data", the path "/data/logs/a.txt" becomes "logs/a.txt". A path outside the base
    // becomes a name starting with "..", which isSafeEntryName() refuses, and the whole archive
    // fails.
    std::string entryName(const fs::path& path) const {
        if (mJob.baseFolder.empty()) {
            return path.filename().generic_string();
        }
        return path.lexically_relative(mJob.baseFolder).generic_string();
    }

    bool addTree(const fs::path& path) {
        std::error_code ec;
        // Looks at the path itself instead of a link's target, so a link falls through to the
        // branch that skips it.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) {
            return false;
        }
        if (fs::is_regular_file(status)) {
            return addRegular(path, entryName(path));
        }
        if (!fs::is_directory(status)) {
            return true;  // links and special files are not stored
        }
        if (!addDirectory(entryName(path))) {
            return false;
        }
        // Without recursion the directory contributes its own entry and none of its contents.
        if (!mJob.recurse) {
            return true;
        }
        // An iteration error also ends the loop, so the return after it has to test ec to tell a
        // complete walk from a broken one. Links to directories are not entered, which is the
        // iterator's default.
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::file_status entry = it->symlink_status(ec);
            if (ec) {
                return false;
            }
            // Without a base folder, names start at the added directory's own name: adding
            // "/tmp/logs" stores "/tmp/logs/a/b.txt" as "logs/a/b.txt", below the "logs" entry
            // made above.
            const std::string name =
                mJob.baseFolder.empty()
                    ? (path.filename() / it->path().lexically_relative(path)).generic_string()
                    : entryName(it->path());
            if (fs::is_regular_file(entry) && !addRegular(it->path(), name)) {
                return false;
            }
            if (fs::is_directory(entry) && !addDirectory(name)) {
                return false;
            }
        }
        return !ec;
    }

    // libzip appends the slash itself, so the check runs on the name as it will be stored. Unlike
    // a file, a directory name added twice is an error and fails the archive.
    bool addDirectory(const std::string& name) {
        return isSafeEntryName(name + "/") &&
               zip_dir_add(mArchive, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
    }

    bool addRegular(const fs::path& path, const std::string& name) {
        if (!isSafeEntryName(name)) {
            return false;
        }
        zip_source_t* source = zip_source_file(mArchive, path.c_str(), 0, -1);
        if (source == nullptr) {
            return false;
        }
        // ZIP_FL_OVERWRITE lets a later file of the same name replace the earlier one instead of
        // failing.
        const zip_int64_t index =
            zip_file_add(mArchive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            zip_source_free(source);
            return false;
        }
        if (!mJob.password.empty() &&
            zip_file_set_encryption(mArchive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                    mJob.password.c_str()) != 0) {
            return false;
        }
        return true;
    }

    // The 22-byte end-of-central-directory record of an archive without entries.
    bool writeEmptyArchive() const {
        // The bytes not listed are zero-initialised, which gives zero entries and no comment.
        unsigned char record[22] = {0x50, 0x4b, 0x05, 0x06};
        const int fd = ::open(mJob.zipFileName.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const bool written = ::write(fd, record, sizeof record) == sizeof record;
        // The close stands first in the condition so that the descriptor is closed after a short
        // write too.
        return (::close(fd) == 0) && written;
    }

    const ZipJob& mJob;
    zip_t* mArchive = nullptr;
};

class InfoZip : public IInfoZip {
public:
    int zip(std::shared_ptr<IzipJob> job) override {
        // Null for an empty pointer and for an IzipJob of another class, since the writer needs
        // ZipJob's own members.
        auto* zipJob = dynamic_cast<ZipJob*>(job.get());
        if (zipJob == nullptr) {
            return zip_failed;
        }
        ArchiveWriter writer(*zipJob);
        if (writer.write()) {
            return zip_ok;
        }
        std::error_code ec;
        // Without overwrite, a file at this path may be the very one that made write() refuse, so
        // it is kept.
        if (!zipJob->zipFileName.empty() && zipJob->overwrite) {
            fs::remove(zipJob->zipFileName, ec);
        }
        return zip_failed;
    }
};

using zyn::iface::UniqueFd;

// The names in an open directory, without "." and "..".
bool listNames(int directory, std::vector<std::string>& names) {
    // closedir() closes the stream's descriptor, so the stream gets a duplicate and the caller's
    // stays open. A duplicate shares its read position with the original, hence the rewind. The
    // names are collected in full because merge() renames entries out of the directory while going
    // through them.
    DIR* stream = ::fdopendir(::dup(directory));
    if (stream == nullptr) {
        return false;
    }
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(stream);
    return true;
}

// Fails on a link or a non-directory as the last component; the result then holds no descriptor
// and tests false.
UniqueFd openDirectoryAt(int directory, const std::string& name) {
    return UniqueFd(
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// One extraction. Every entry is checked before anything is written; the entries are written
// into a new temporary directory beside the destination (made by this extraction, so nobody else
// has planted anything in it) and then moved into the destination, each move undone when a
// later one fails.
class Extraction {
public:
    Extraction(const std::string& zipFile, const fs::path& destination, const std::string& password,
               const UnzipLimits& limits, UnzipFailure& failure)
        : mZipFile(zipFile),
          mDestination(destination.lexically_normal()),
          mPassword(password),
          mLimits(limits),
          mFailure(failure) {
        if (!mDestination.has_filename()) {
            mDestination = mDestination.parent_path();  // "dir/" names "dir"
        }
        // Cleared at the start, so that after a success lastFailure() does not report an earlier
        // run.
        mFailure = UnzipFailure();
    }
    ~Extraction() {
        if (mArchive != nullptr) {
            zip_discard(mArchive);
        }
        std::error_code ec;
        // After a merge this tree also holds the destination's replaced files, which are deleted
        // with it. The path is empty when nothing was made or when the directory itself became the
        // destination.
        if (!mTemporary.empty()) {
            fs::remove_all(mTemporary, ec);
        }
        if (!mCommitted) {
            // Innermost first and after the temporary directory, because fs::remove() takes away
            // only empty directories. A parent in which something else has appeared meanwhile
            // therefore stays.
            for (auto it = mCreatedParents.rbegin(); it != mCreatedParents.rend(); ++it) {
                fs::remove(*it, ec);
            }
        }
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // The order carries the guarantee: all entries are checked before the first directory is made,
    // and all are extracted before the destination is touched. An early return needs no cleanup of
    // its own, as the destructor does it.
    int run() {
        int error = 0;
        mArchive = zip_open(mZipFile.c_str(), ZIP_RDONLY, &error);
        if (mArchive == nullptr) {
            return fail(unzip_failed, "", "the archive cannot be read");
        }
        const zip_int64_t count = zip_get_num_entries(mArchive, 0);
        if (count < 0 || static_cast<std::uint64_t>(count) > mLimits.maxEntries) {
            return fail(unzip_too_large, "",
                        "more entries than the limit of " + std::to_string(mLimits.maxEntries));
        }
        // Running sum of the declared sizes, carried from one checkEntry() call to the next.
        std::uint64_t declared = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            const int checked = checkEntry(static_cast<zip_uint64_t>(i), declared);
            if (checked != zip_ok) {
                return checked;
            }
        }
        if (!makeTemporary()) {
            return fail(unzip_failed, "", "no temporary directory beside the destination");
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            const int result = extract(static_cast<zip_uint64_t>(i));
            if (result != zip_ok) {
                return result;
            }
        }
        return commit();
    }

private:
    // Records the reason and hands the code back, so that a caller can do both in one return
    // statement.
    int fail(int result, const std::string& entry, const std::string& reason) {
        mFailure.entry = entry;
        mFailure.reason = reason;
        return result;
    }

    // The entry stays below the destination, is a file or a directory, is encrypted when a
    // password is given, and the sizes declared so far stay within the limit.
    int checkEntry(zip_uint64_t index, std::uint64_t& declared) {
        // Raw bytes without conversion, exactly as extract() asks for them later, so the name that
        // was checked is the name that is used.
        const char* rawName = zip_get_name(mArchive, index, ZIP_FL_ENC_RAW);
        const std::string name = rawName != nullptr ? rawName : "";
        if (rawName == nullptr || !isSafeEntryName(name)) {
            return fail(unzip_rejected, name, "the name leaves the destination");
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(mArchive, index, 0, &opsys, &attributes) != 0) {
            return fail(unzip_failed, name, "the attributes cannot be read");
        }
        if (opsys == ZIP_OPSYS_UNIX) {
            // Only regular files and directories: no links, devices or pipes.
            const mode_t type = (attributes >> 16) & S_IFMT;
            // The upper 16 bits hold the Unix mode. Attributes 0xA1FF0000 give 0xA1FF, whose type
            // bits are 0xA000, a symbolic link, and the entry is rejected. Type 0 means that the
            // archive states no type, which is accepted.
            if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                return fail(unzip_rejected, name, "not a file or a directory");
            }
        }
        // A directory has no data to extract, so the encryption and size checks below do not
        // concern it.
        if (name.back() == '/') {
            return zip_ok;
        }
        // The valid mask tells which fields libzip filled in. A missing encryption method counts
        // as not encrypted; a missing size is passed over here, because copyEntry() counts the
        // real bytes anyway.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(mArchive, index, 0, &stat) != 0) {
            return fail(unzip_failed, name, "the entry cannot be read");
        }
        // With a password every file must be encrypted: a plain entry could be anybody's.
        if (!mPassword.empty() && ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 ||
                                   stat.encryption_method == ZIP_EM_NONE)) {
            return fail(unzip_not_encrypted, name, "the entry is not encrypted");
        }
        if ((stat.valid & ZIP_STAT_SIZE) != 0) {
            declared += stat.size;
            // The size is also tested alone because the sum can wrap. With a limit of 100 and 60
            // declared so far, a size of 2^64 - 10 would bring the sum to 50, but the size by
            // itself is over the limit.
            if (stat.size > mLimits.maxTotalBytes || declared > mLimits.maxTotalBytes) {
                return fail(unzip_too_large, name,
                            "over the total size limit of " +
                                std::to_string(mLimits.maxTotalBytes) + " bytes");
            }
        }
        return zip_ok;
    }

    // Creates the destination's missing parents (remembered, removed again on failure) and the
    // temporary directory beside the destination.
    bool makeTemporary() {
        // A bare name such as "out" has no parent path and lives in the current directory.
        const fs::path parent =
            mDestination.parent_path().empty() ? fs::path(".") : mDestination.parent_path();
        std::vector<fs::path> missing;
        std::error_code ec;
        // Climbs until something exists, collecting the deepest directory first. For "/a/b/c/d"
        // with only "/a" present, the list is "/a/b/c", "/a/b", and the loop below makes them in
        // reverse.
        for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
             p = p.parent_path()) {
            missing.push_back(p);
            // The root is its own parent, so climbing further would never end.
            if (p == p.parent_path()) {
                break;
            }
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) != 0) {
                return false;
            }
            // Recorded right after each mkdir, so that a failure halfway still removes the ones
            // already made.
            mCreatedParents.push_back(*it);
        }
        // Placed beside the destination because a rename cannot cross file systems. Cutting the
        // name to 64 bytes keeps the result at 1 + 64 + 13 = 78 bytes at most, within the usual
        // 255-byte limit for a file name.
        std::string pattern =
            (parent / ("." + mDestination.filename().string().substr(0, 64) + ".unzip-XXXXXX"))
                .string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        // mkdtemp() has replaced the X characters in place, so the pattern is now the real path.
        mTemporary = pattern;
        // Becomes the destination itself when there was none; only the owner may write in it.
        ::chmod(mTemporary.c_str(), 0755);
        mRoot.reset(::open(mTemporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return static_cast<bool>(mRoot);
    }

    int extract(zip_uint64_t index) {
        // The name cannot be null or empty here, since checkEntry() has already refused such
        // entries.
        const std::string name = zip_get_name(mArchive, index, ZIP_FL_ENC_RAW);
        const bool isDirectory = name.back() == '/';
        std::vector<std::string> parts;
        // "a/b/" splits into "a" and "b", because the loop stops at the end and adds no empty
        // part; both are directories. "a/b.txt" has one directory, and its last part is the file.
        for (std::size_t start = 0; start < name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            parts.push_back(name.substr(start, end - start));
            start = end + 1;
        }
        UniqueFd dir(::dup(mRoot.get()));
        const std::size_t dirCount = isDirectory ? parts.size() : parts.size() - 1;
        for (std::size_t i = 0; i < dirCount; ++i) {
            // An existing name is normal, since entries share directories and need not come with
            // entries for them. Whether it really is a directory shows when it is opened next.
            if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                return fail(unzip_failed, name, "a directory cannot be made");
            }
            UniqueFd next = openDirectoryAt(dir.get(), parts[i]);
            if (!next) {
                return fail(unzip_failed, name, "a file of the archive has the directory's name");
            }
            // The assignment closes the level above, so deep paths do not pile up open
            // descriptors.
            dir = std::move(next);
        }
        return isDirectory ? zip_ok : writeFile(index, dir.get(), parts.back(), name);
    }

    int writeFile(zip_uint64_t index, int dir, const std::string& file, const std::string& name) {
        // An empty password means none was given; an encrypted entry then fails to open with
        // ZIP_ER_NOPASSWD and is reported as unzip_password.
        zip_file_t* entry = mPassword.empty()
                                ? zip_fopen_index(mArchive, index, 0)
                                : zip_fopen_index_encrypted(mArchive, index, 0, mPassword.c_str());
        if (entry == nullptr) {
            const int code = zip_error_code_zip(zip_get_error(mArchive));
            return (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
                       ? fail(unzip_password, name, "wrong or missing password")
                       : fail(unzip_failed, name, "the entry cannot be opened");
        }
        // O_EXCL makes a second entry of the same name fail instead of overwriting the first one's
        // data.
        UniqueFd out(::openat(dir, file.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        int result = out ? copyEntry(entry, out.get(), name)
                         : fail(unzip_failed, name, "the archive holds this name twice");
        // The entry is closed whatever the copy returned. Testing the result as well keeps the
        // first failure's code and reason from being replaced by a later one.
        if (zip_fclose(entry) != 0 && result == zip_ok) {
            result = fail(unzip_failed, name, "the entry fails its check");
        }
        // close() runs in every case because it stands first; with no open file it reports
        // success.
        if (!out.close() && result == zip_ok) {
            result = fail(unzip_failed, name, "the file cannot be written");
        }
        return result;
    }

    int copyEntry(zip_file_t* entry, int out, const std::string& name) {
        char buffer[16384];
        for (;;) {
            const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
            if (got < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(entry));
                return code == ZIP_ER_WRONGPASSWD
                           ? fail(unzip_password, name, "wrong password")
                           : fail(unzip_failed, name, "the entry fails its check");
            }
            if (got == 0) {
                return zip_ok;
            }
            // The bound is on what is written, whatever the archive declares.
            mWritten += static_cast<std::uint64_t>(got);
            // Tested before the write and summed over all entries. With a limit of 20000, a first
            // block of 16384 is written; a second one of that size brings the sum to 32768 and
            // fails before reaching the disk.
            if (mWritten > mLimits.maxTotalBytes) {
                return fail(unzip_too_large, name,
                            "over the total size limit of " +
                                std::to_string(mLimits.maxTotalBytes) + " bytes");
            }
            // write() may take less than asked, so the rest is offered again from where it
            // stopped; an interrupted call is simply repeated.
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t written = ::write(out, buffer + done, got - done);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return fail(unzip_failed, name, "the file cannot be written");
                }
                done += written;
            }
        }
    }

    // Moves the extracted tree into the destination. A destination that does not exist is the
    // temporary directory renamed; otherwise the entries are moved one by one.
    int commit() {
        // RENAME_NOREPLACE tests and moves in one step, so no separate check for an existing
        // destination is needed: EEXIST is the answer that leads to the merge.
        if (::renameat2(AT_FDCWD, mTemporary.c_str(), AT_FDCWD, mDestination.c_str(),
                        RENAME_NOREPLACE) == 0) {
            // The directory is now the destination under another name, so there is no temporary
            // tree left to remove.
            mTemporary.clear();
            mCommitted = true;
            return zip_ok;
        }
        if (errno != EEXIST) {
            return fail(unzip_failed, "", "the destination cannot be made");
        }
        // Unlike the entries below it, the destination itself may be a link to a directory, which
        // is followed.
        UniqueFd destination(::open(mDestination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!destination) {
            return fail(unzip_failed, "", "the destination is not a directory");
        }
        std::vector<Move> moves;
        // Owns the descriptors that the moves refer to by number. It must stay alive until the
        // undo loop has finished, so merge() adds to it and closes nothing on its way back.
        std::vector<UniqueFd> directories;
        const int result = merge(mRoot.get(), destination.get(), "", moves, directories);
        if (result != zip_ok) {
            // Undone newest first, so that the destination is as it was.
            for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
                ::renameat2(it->to, it->name.c_str(), it->from, it->name.c_str(),
                            it->exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE);
            }
            // The extracted files are back in the temporary tree by now, where the destructor
            // deletes them.
            return result;
        }
        mCommitted = true;
        return zip_ok;
    }

    // One move of the commit, kept so that it can be undone.
    struct Move {
        // Both descriptors are borrowed: from mRoot and the destination at the top level, from the
        // directories list further down.
        int from;
        int to;
        std::string name;
        bool exchanged;  // the destination's entry of that name went into the temporary tree
    };

    // Moves every entry of `from` into `to`: a new name by a rename that replaces nothing, a
    // file over a non-directory by exchanging the two (nothing is written through the old one),
    // a directory into a directory by merging.
    int merge(int from, int to, const std::string& prefix, std::vector<Move>& moves,
              std::vector<UniqueFd>& directories) {
        std::vector<std::string> names;
        if (!listNames(from, names)) {
            return fail(unzip_failed, prefix, "the extracted files cannot be listed");
        }
        for (const std::string& name : names) {
            // The full path serves the failure report and the deeper prefix; the system calls use
            // the open directory and the bare name.
            const std::string entry = prefix + name;
            struct stat source;
            struct stat present;
            if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(unzip_failed, entry, "the extracted entry is gone");
            }
            // ENOENT means that the name is free. The rename still refuses to replace, in case the
            // name appears between the two calls. A new directory moves with its whole tree in
            // this one step.
            if (::fstatat(to, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT ||
                    ::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) {
                    return fail(unzip_failed, entry, "the entry cannot be moved into place");
                }
                moves.push_back({from, to, name, false});
            } else if (S_ISDIR(source.st_mode) && S_ISDIR(present.st_mode)) {
                directories.push_back(openDirectoryAt(from, name));
                // The number is taken before the next push_back, which may move the list's
                // elements and leave a reference dangling; the descriptor's value stays the same.
                const int inner = directories.back().get();
                directories.push_back(openDirectoryAt(to, name));
                const int outer = directories.back().get();
                if (inner < 0 || outer < 0) {
                    return fail(unzip_failed, entry, "the directory cannot be opened");
                }
                const int result = merge(inner, outer, entry + "/", moves, directories);
                if (result != zip_ok) {
                    return result;
                }
            } else if (!S_ISDIR(source.st_mode) && !S_ISDIR(present.st_mode)) {
                // The old file lands in the temporary tree under the same name. The undo is thus
                // the same exchange again, and after a success the old file goes with that tree.
                if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_EXCHANGE) != 0) {
                    return fail(unzip_failed, entry, "the entry cannot be moved into place");
                }
                // Noted only after the rename succeeded, so the undo loop reverses nothing that
                // did not happen.
                moves.push_back({from, to, name, true});
            } else {
                return fail(unzip_failed, entry,
                            S_ISDIR(present.st_mode)
                                ? "the destination has a directory of this name"
                                : "the destination has something else than a directory here");
            }
        }
        return zip_ok;
    }

    std::string mZipFile;
    fs::path mDestination;
    std::string mPassword;
    UnzipLimits mLimits;
    // Belongs to the InfoUnzip, so that the reason outlives this object.
    UnzipFailure& mFailure;
    zip_t* mArchive = nullptr;
    fs::path mTemporary;
    UniqueFd mRoot;
    // Outermost first, in the order they were made.
    std::vector<fs::path> mCreatedParents;
    // Bytes written by this extraction over all its entries.
    std::uint64_t mWritten = 0;
    // Set once the destination holds everything; until then the destructor also removes the
    // parents made for it.
    bool mCommitted = false;
};

class InfoUnzip : public IInfoUnzip {
public:
    explicit InfoUnzip(const UnzipLimits& limits) : mLimits(limits) {}

    int unzip(const std::string& zipFile, const std::string& destination) override {
        // The Extraction is a temporary, so its cleanup has run by the time the caller gets the
        // result.
        return Extraction(zipFile, destination, "", mLimits, mFailure).run();
    }
    int unzipEncrypted(const std::string& zipFile, const std::string& destination,
                       const std::string& password) override {
        return Extraction(zipFile, destination, password, mLimits, mFailure).run();
    }
    // Both fields are empty after a success.
    UnzipFailure lastFailure() const override { return mFailure; }

private:
    UnzipLimits mLimits;
    UnzipFailure mFailure;
};

}  // namespace

std::shared_ptr<IzipJob> IzipJob::CreateZipJobPtr(const std::string& zipFileName,
                                                  const std::string& baseFolder,
                                                  const std::string& password,
                                                  const std::string& comment, bool recurse,
                                                  bool overwrite) {
    return std::make_shared<ZipJob>(zipFileName, baseFolder, password, comment, recurse, overwrite);
}

std::shared_ptr<IInfoZip> IInfoZip::CreateInfoZipPtr() {
    return std::make_shared<InfoZip>();
}

std::shared_ptr<IInfoUnzip> IInfoUnzip::CreateInfoUnZipPtr(const UnzipLimits& limits) {
    // The limits are copied into the unzipper and apply to each extraction separately, since every
    // run starts counting from zero.
    return std::make_shared<InfoUnzip>(limits);
}

}  // namespace zyn::iface::infozip
