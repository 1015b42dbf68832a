#include "infozip/infozip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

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
    ArchiveWriter(const ZipJob& job) : mJob(job) {}
    ~ArchiveWriter() {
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
            zip_discard(mArchive);
            mArchive = nullptr;
            return writeEmptyArchive();
        }
        const int closed = zip_close(mArchive);
        if (closed != 0) {
            return false;
        }
        mArchive = nullptr;
        return true;
    }

private:
    std::string entryName(const fs::path& path) const {
        if (mJob.baseFolder.empty()) {
            return path.filename().generic_string();
        }
        return path.lexically_relative(mJob.baseFolder).generic_string();
    }

    bool addTree(const fs::path& path) {
        std::error_code ec;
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
        if (!mJob.recurse) {
            return true;
        }
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::file_status entry = it->symlink_status(ec);
            if (ec) {
                return false;
            }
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
        const zip_int64_t index =
            zip_file_add(mArchive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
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
        unsigned char record[22] = {0x50, 0x4b, 0x05, 0x06};
        const int fd = ::open(mJob.zipFileName.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const bool written = ::write(fd, record, sizeof record) == sizeof record;
        return (::close(fd) == 0) && written;
    }

    const ZipJob& mJob;
    zip_t* mArchive = nullptr;
};

class InfoZip : public IInfoZip {
public:
    int zip(std::shared_ptr<IzipJob> job) override {
        auto* zipJob = dynamic_cast<ZipJob*>(job.get());
        if (zipJob == nullptr) {
            return zip_failed;
        }
        ArchiveWriter writer(*zipJob);
        if (writer.write()) {
            return zip_ok;
        }
        std::error_code ec;
        if (!zipJob->zipFileName.empty() && zipJob->overwrite) {
            fs::remove(zipJob->zipFileName, ec);
        }
        return zip_failed;
    }
};

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : mFd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    int get() const { return mFd; }
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = fd;
    }

private:
    int mFd;
};

// One extraction. Every entry is checked before anything is written; directories are walked
// with openat and O_NOFOLLOW, so a link planted in the destination cannot redirect a write.
class Extraction {
public:
    Extraction(const std::string& zipFile, const fs::path& destination, const std::string& password)
        : mZipFile(zipFile), mDestination(destination), mPassword(password) {}
    ~Extraction() {
        if (mArchive != nullptr) {
            zip_discard(mArchive);
        }
    }

    int run() {
        int error = 0;
        mArchive = zip_open(mZipFile.c_str(), ZIP_RDONLY, &error);
        if (mArchive == nullptr) {
            return unzip_failed;
        }
        const zip_int64_t count = zip_get_num_entries(mArchive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            if (!entryIsSafe(static_cast<zip_uint64_t>(i))) {
                return unzip_rejected;
            }
        }
        if (!openDestination()) {
            return fail(unzip_failed);
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            const int result = extract(static_cast<zip_uint64_t>(i));
            if (result != zip_ok) {
                return fail(result);
            }
        }
        return zip_ok;
    }

private:
    bool entryIsSafe(zip_uint64_t index) const {
        const char* name = zip_get_name(mArchive, index, ZIP_FL_ENC_RAW);
        if (name == nullptr || !isSafeEntryName(name)) {
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(mArchive, index, 0, &opsys, &attributes) != 0) {
            return false;
        }
        if (opsys == ZIP_OPSYS_UNIX) {
            // Only regular files and directories: no links, devices or pipes.
            const mode_t type = (attributes >> 16) & S_IFMT;
            return type == 0 || type == S_IFREG || type == S_IFDIR;
        }
        return true;
    }

    // Creates the destination and its missing parents, remembering which it made.
    bool openDestination() {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = mDestination; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
             p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) {
                break;
            }
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) != 0) {
                return false;
            }
            mCreated.push_back(*it);
        }
        mRoot.reset(::open(mDestination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return mRoot.get() >= 0;
    }

    int extract(zip_uint64_t index) {
        const std::string name = zip_get_name(mArchive, index, ZIP_FL_ENC_RAW);
        const bool isDirectory = name.back() == '/';
        std::vector<std::string> parts;
        for (std::size_t start = 0; start < name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            parts.push_back(name.substr(start, end - start));
            start = end + 1;
        }
        fs::path relative;
        Fd dir(::dup(mRoot.get()));
        const std::size_t dirCount = isDirectory ? parts.size() : parts.size() - 1;
        for (std::size_t i = 0; i < dirCount; ++i) {
            relative /= parts[i];
            if (::mkdirat(dir.get(), parts[i].c_str(), 0755) == 0) {
                mCreated.push_back(mDestination / relative);
            } else if (errno != EEXIST) {
                return unzip_failed;
            }
            Fd next(::openat(dir.get(), parts[i].c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                return unzip_failed;
            }
            dir = std::move(next);
        }
        if (isDirectory) {
            return zip_ok;
        }
        relative /= parts.back();
        return writeFile(index, dir.get(), parts.back(), mDestination / relative);
    }

    int writeFile(zip_uint64_t index, int dir, const std::string& name, const fs::path& full) {
        zip_file_t* entry = mPassword.empty()
                                ? zip_fopen_index(mArchive, index, 0)
                                : zip_fopen_index_encrypted(mArchive, index, 0, mPassword.c_str());
        if (entry == nullptr) {
            const int code = zip_error_code_zip(zip_get_error(mArchive));
            return (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) ? unzip_password
                                                                           : unzip_failed;
        }
        Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
        if (out.get() >= 0) {
            mCreated.push_back(full);
        } else if (errno == EEXIST) {
            out.reset(::openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        }
        int result = out.get() >= 0 ? copyEntry(entry, out.get()) : unzip_failed;
        if (zip_fclose(entry) != 0 && result == zip_ok) {
            result = unzip_failed;
        }
        if (::close(out.release()) != 0 && result == zip_ok) {
            result = unzip_failed;
        }
        return result;
    }

    static int copyEntry(zip_file_t* entry, int out) {
        char buffer[16384];
        for (;;) {
            const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
            if (got < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(entry));
                return code == ZIP_ER_WRONGPASSWD ? unzip_password : unzip_failed;
            }
            if (got == 0) {
                return zip_ok;
            }
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t written = ::write(out, buffer + done, got - done);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return unzip_failed;
                }
                done += written;
            }
        }
    }

    // Removes, newest first, what this extraction created.
    int fail(int result) {
        std::error_code ec;
        for (auto it = mCreated.rbegin(); it != mCreated.rend(); ++it) {
            fs::remove(*it, ec);
        }
        mCreated.clear();
        return result;
    }

    std::string mZipFile;
    fs::path mDestination;
    std::string mPassword;
    zip_t* mArchive = nullptr;
    Fd mRoot;
    std::vector<fs::path> mCreated;
};

class InfoUnzip : public IInfoUnzip {
public:
    int unzip(const std::string& zipFile, const std::string& destination) override {
        return Extraction(zipFile, destination, "").run();
    }
    int unzipEncrypted(const std::string& zipFile, const std::string& destination,
                       const std::string& password) override {
        return Extraction(zipFile, destination, password).run();
    }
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

std::shared_ptr<IInfoUnzip> IInfoUnzip::CreateInfoUnZipPtr() {
    return std::make_shared<InfoUnzip>();
}

}  // namespace zyn::iface::infozip
