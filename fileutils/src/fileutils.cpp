#include "fileutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "infozip/infozip.h"
#include "pelk_settings.h"
#include "pelk_trace.h"

namespace zyn::tamsel::pelk_davix::fileutils {

namespace fs = std::filesystem;
namespace infozip = zyn::iface::infozip;
using zyn::iface::UniqueFd;

namespace {

constexpr std::uint64_t kFreeSpaceMargin = 1000;
constexpr std::size_t kCopyChunk = 10240;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

void traceError(const std::exception& e) {
    PELK_TRACE(2, "ERROR: [%s]", e.what());
}

// The failure of an act on `path`, with the calling thread's errno.
void traceErrno(const fs::path& path) {
    PELK_TRACE(2, "ERROR: [path=%s] [errno=%d]", path.c_str(), errno);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Writes all of `size` bytes, looping over partial writes.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads up to `size` bytes; -1 on failure.
ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// A directory as the caller names it (a link to one is followed). Invalid when it cannot be
// opened or is not a directory (errno says which).
UniqueFd openNamedDirectory(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The entry `name` of an open directory when it is a directory, never through a link.
UniqueFd openDirectoryAt(int parent, const std::string& name) {
    return UniqueFd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entry `name` of an open directory for reading, with its status: never through a link,
// never waiting on a pipe, and only when it is a regular file.
UniqueFd openRegularFileAt(int directory, const char* name, struct stat& status) {
    UniqueFd fd(::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::fstat(fd.get(), &status) != 0) {
        fd.reset();
    } else if (fd && !S_ISREG(status.st_mode)) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

// The names in an open directory, without "." and "..".
bool listNames(int directory, std::vector<std::string>& names) {
    DIR* stream = ::fdopendir(::dup(directory));
    if (stream == nullptr) {
        return false;
    }
    ::rewinddir(stream);
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool complete = errno == 0;
    ::closedir(stream);
    return complete;
}

// The directory that holds `path` (as the caller names it) and the name of `path` in it.
struct Entry {
    UniqueFd parent;
    std::string name;
};

bool locate(const fs::path& path, Entry& entry) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path();  // "dir/" names "dir"
    }
    entry.name = normal.filename().string();
    if (entry.name.empty() || entry.name == "." || entry.name == "..") {
        errno = EINVAL;
        return false;
    }
    entry.parent = openNamedDirectory(normal.has_parent_path() ? normal.parent_path() : ".");
    return static_cast<bool>(entry.parent);
}

void emptyAt(int directory, const fs::path& path);

// Opens the directory `name` of `parent` for emptying, never through a link, and gives its
// owner read, write and search permission when it lacks them: the one mode change removal makes,
// on the descriptor it opened. A directory this process may not read is first opened as a
// location only and its mode changed through that descriptor.
UniqueFd openForEmptying(int parent, const std::string& name, const fs::path& path) {
    UniqueFd directory = openDirectoryAt(parent, name);
    if (!directory && errno == EACCES) {
        const UniqueFd located(
            ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!located || ::fstat(located.get(), &status) != 0) {
            traceErrno(path);
            return UniqueFd();
        }
        // A descriptor opened as a location cannot be given to fchmod; its /proc name is the
        // same inode.
        const std::string self = "/proc/self/fd/" + std::to_string(located.get());
        if (::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
            traceErrno(path);
            return UniqueFd();
        }
        directory.reset(::openat(located.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat status;
    if (!directory || ::fstat(directory.get(), &status) != 0) {
        traceErrno(path);
        return UniqueFd();
    }
    if ((status.st_mode & S_IRWXU) != S_IRWXU &&
        ::fchmod(directory.get(), (status.st_mode & 07777) | S_IRWXU) != 0) {
        traceErrno(path);
        return UniqueFd();
    }
    return directory;
}

// Removes the entry `name` of `parent`, whose status (not following a link) is `status`. A
// directory is emptied through its own descriptor and then removed; anything else loses its name
// only (a link's target, a hard link's other names and every inode's mode stay as they are).
void removeAt(int parent, const std::string& name, const struct stat& status,
              const fs::path& path) {
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            traceErrno(path);
        }
        return;
    }
    const UniqueFd directory = openForEmptying(parent, name, path);
    if (!directory) {
        return;
    }
    emptyAt(directory.get(), path);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        traceErrno(path);
    }
}

// Removes every entry of the open directory `directory` (`path` in traces), depth first. An
// entry that is gone meanwhile is passed over.
void emptyAt(int directory, const fs::path& path) {
    std::vector<std::string> names;
    if (!listNames(directory, names)) {
        traceErrno(path);
        return;
    }
    for (const std::string& name : names) {
        struct stat status;
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                traceErrno(path / name);
            }
            continue;
        }
        removeAt(directory, name, status, path / name);
    }
}

// The status of `path` in its directory without following a link; false (with a trace, unless
// nothing is there) when it cannot be had.
bool locateWithStatus(const fs::path& path, Entry& entry, struct stat& status) {
    if (!locate(path, entry) ||
        ::fstatat(entry.parent.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            traceErrno(path);
        }
        return false;
    }
    return true;
}

void traceRoom(const fs::path& file, const fs::path& destination, bool enough) {
    PELK_TRACE(2, "[file=%s] [destination=%s] [enoughFreeSpaceAvailable=%d]", file.c_str(),
               destination.c_str(), enough ? 1 : 0);
}

// More than the file's size + 1000 bytes are available to this process on the volume of the
// open directory `to`.
bool roomIn(int to, const struct stat& file, const fs::path& source, const fs::path& folder) {
    struct statvfs volume;
    bool enough = false;
    if (::fstatvfs(to, &volume) == 0) {
        enough = hasRoomFor(static_cast<std::uint64_t>(file.st_size),
                            static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize);
    } else {
        PELK_TRACE(2, "ERROR: %s", std::strerror(errno));
    }
    traceRoom(source, folder, enough);
    return enough;
}

// The careful copy of the open regular file `in` (of status `source`) to `name` in the open
// directory `to`: the data go to a new temporary file there, which gets the source's permission
// bits, is synced and is renamed over the name. On any failure only the temporary file goes.
bool saveCopy(UniqueFd in, const struct stat& source, int to, const std::string& name,
              const fs::path& sourcePath, const fs::path& destination) {
    PELK_TRACE(2, "[original=%s] [destination=%s]", sourcePath.c_str(), destination.c_str());
    std::string temporary;
    UniqueFd out = createTemporaryFileAt(to, S_IRUSR | S_IWUSR, temporary);
    bool result = static_cast<bool>(out);
    if (!result) {
        printLastError("opening temporary file for " + destination.string() + " failed");
    }
    char buffer[kCopyChunk];
    while (result) {
        const ssize_t got = readSome(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            result = false;
            printLastError("ReadFile possibly failed");
        } else if (got == 0) {
            break;
        } else if (!writeAll(out.get(), buffer, static_cast<std::size_t>(got))) {
            result = false;
            printLastError("WriteFile failed");
        }
    }
    if (result && ::fchmod(out.get(), source.st_mode & kPermissionBits) != 0) {
        result = false;
        printLastError("Setting the file mode failed");
    }
    if (result && ::fsync(out.get()) != 0) {
        result = false;
        printLastError("FlushFileBuffers failed");
    }
    if (!in.close() && result) {
        result = false;
        printLastError("CloseHandle(hOri) failed");
    }
    if (!out.close() && result) {
        result = false;
        printLastError("CloseHandle(hDest) failed");
    }
    // The rename replaces whatever has the name (a link or a hard link too) without writing
    // through it.
    if (result && ::renameat(to, temporary.c_str(), to, name.c_str()) != 0) {
        result = false;
        printLastError("Renaming over " + destination.string() + " failed");
    }
    if (!result && !temporary.empty()) {
        ::unlinkat(to, temporary.c_str(), 0);
    }
    std::fflush(nullptr);
    PELK_TRACE(2, "[copiedSuccessful=%d]", result ? 1 : 0);
    return result;
}

// One regular file found below the source folder: its open directory and its name.
struct Found {
    std::shared_ptr<UniqueFd> directory;
    fs::path folder;
    std::string name;
};

// Collects, in walk order, the regular files below the open directory `directory` whose names
// pass `accept`. Subdirectories are entered through their descriptors, never through a link.
// False (traced) on an error of the walk; an entry that is gone or changed meanwhile is passed
// over.
template <typename Accept>
bool collect(const std::shared_ptr<UniqueFd>& directory, const fs::path& folder,
             const Accept& accept, std::vector<Found>& found) {
    std::vector<std::string> names;
    if (!listNames(directory->get(), names)) {
        traceErrno(folder);
        return false;
    }
    for (const std::string& name : names) {
        struct stat status;
        if (::fstatat(directory->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            traceErrno(folder / name);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            auto child = std::make_shared<UniqueFd>(openDirectoryAt(directory->get(), name));
            if (!*child) {
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                    continue;  // replaced meanwhile: not followed
                }
                traceErrno(folder / name);
                return false;
            }
            if (!collect(child, folder / name, accept, found)) {
                return false;
            }
        } else if (S_ISREG(status.st_mode) && accept(name)) {
            // Directory entries hold no "/", but may hold a backslash.
            if (!isPlainFileName(name)) {
                PELK_TRACE(1, "Not a plain file name, not copied [file=%s]",
                           (folder / name).c_str());
                continue;
            }
            found.push_back({directory, folder, name});
        }
    }
    return true;
}

// Copies the files below fromFolder that pass `accept` flat into toFolder; stops at the first
// failed copy.
template <typename Accept>
bool flattenAndCopy(const std::string& fromFolder, const std::string& toFolder,
                    const Accept& accept) {
    auto from = std::make_shared<UniqueFd>(openNamedDirectory(fromFolder));
    if (!*from) {
        PELK_TRACE(2, "[fromFolder=%s] does not exist or is not a directory", fromFolder.c_str());
        return false;
    }
    std::vector<Found> found;
    if (!collect(from, fromFolder, accept, found)) {
        return false;
    }
    const UniqueFd to = openNamedDirectory(toFolder);
    for (const Found& file : found) {
        PELK_TRACE(2, "[file=%s] [fromFolder=%s] [toFolder=%s]", file.name.c_str(),
                   file.folder.c_str(), toFolder.c_str());
        if (!to) {
            PELK_TRACE(2, "ERROR: file or destination does not exist");
            return false;
        }
        struct stat status;
        UniqueFd in = openRegularFileAt(file.directory->get(), file.name.c_str(), status);
        const fs::path source = file.folder / file.name;
        if (!in) {
            PELK_TRACE(1, "No longer a regular file, not copied [file=%s] [errno=%d]",
                       source.c_str(), errno);
            continue;
        }
        const fs::path destination = fs::path(toFolder) / file.name;
        if (!roomIn(to.get(), status, source, toFolder) ||
            !saveCopy(std::move(in), status, to.get(), file.name, source, destination)) {
            return false;
        }
    }
    return true;
}

infozip::UnzipLimits unzipLimits() {
    infozip::UnzipLimits limits;
    limits.maxEntries = numberSetting("PELK_UNZIP_MAX_ENTRIES", limits.maxEntries, 1,
                                      std::numeric_limits<std::uint32_t>::max());
    limits.maxTotalBytes = numberSetting("PELK_UNZIP_MAX_TOTAL_SIZE", limits.maxTotalBytes, 1,
                                         std::numeric_limits<std::uint64_t>::max());
    return limits;
}

// Runs one extraction and traces why it failed.
template <typename Run>
int extractTracing(const std::string& zipFile, const Run& run) {
    const auto unzipper = infozip::IInfoUnzip::CreateInfoUnZipPtr(unzipLimits());
    const int result = run(*unzipper);
    if (result != infozip::zip_ok) {
        const infozip::UnzipFailure failure = unzipper->lastFailure();
        PELK_TRACE(1, "Unzip failed [file=%s] [result=%d] [entry=%s] [reason=%s]", zipFile.c_str(),
                   result, failure.entry.c_str(), failure.reason.c_str());
    }
    return result;
}

}  // namespace

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string_view::npos) {
        return "";
    }
    return std::string(name.substr(dot));
}

UniqueFd createTemporaryFileAt(int directory, mode_t mode, std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            random = static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (counter.fetch_add(1) << 48);
        }
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, ".tmp-%016llx",
                      static_cast<unsigned long long>(random));
        UniqueFd fd(::openat(directory, candidate,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

void emptyDir(const std::string& directory) {
    emptyDir(fs::path(directory));
}

void emptyDir(const fs::path& directory) {
    const UniqueFd fd = openNamedDirectory(directory);
    if (!fd) {
        // A missing path or one that is not a directory is left alone without a trace.
        if (errno != ENOENT && errno != ENOTDIR) {
            traceErrno(directory);
        }
        return;
    }
    emptyAt(fd.get(), directory);
}

void removeDir(const std::string& directory) {
    removeDir(fs::path(directory));
}

void removeDir(const fs::path& directory) {
    Entry entry;
    struct stat status;
    if (!locateWithStatus(directory, entry, status)) {
        return;
    }
    if (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode)) {
        removeAt(entry.parent.get(), entry.name, status, directory);
    }
}

void removeNode(const std::string& node) {
    removeNode(fs::path(node));
}

void removeNode(const fs::path& node) {
    Entry entry;
    struct stat status;
    if (locateWithStatus(node, entry, status)) {
        removeAt(entry.parent.get(), entry.name, status, node);
    }
}

void createDir(const std::string& directory) {
    try {
        if (fs::is_directory(fs::status(directory))) {
            PELK_TRACE(3, "Path: [%s] already exists", directory.c_str());
            return;
        }
        PELK_TRACE(3, "Path: [%s] being created", directory.c_str());
        fs::create_directory(directory);
    } catch (const fs::filesystem_error& e) {
        traceError(e);
    }
}

void create(const std::string& directory) {
    try {
        if (!fs::exists(fs::symlink_status(directory))) {
            fs::create_directories(directory);
        }
    } catch (const fs::filesystem_error& e) {
        traceError(e);
    }
}

void create(const std::string& directory, const std::vector<std::string>& names) {
    create(directory);
    const UniqueFd folder = openNamedDirectory(directory);
    for (const std::string& name : names) {
        if (!isPlainFileName(name)) {
            PELK_TRACE(1, "Not a plain file name, skipped [name=%s]", name.c_str());
            continue;
        }
        // Written whole to a new file that then takes the name: nothing is written through an
        // existing name.
        std::string temporary;
        UniqueFd file = folder ? createTemporaryFileAt(folder.get(), 0644, temporary) : UniqueFd();
        if (!file) {
            continue;
        }
        const bool written = writeAll(file.get(), name.data(), name.size()) && file.close();
        if (!written ||
            ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
        }
    }
}

bool existsDir(const std::string& directory) {
    try {
        return fs::is_directory(fs::status(directory));
    } catch (const fs::filesystem_error& e) {
        traceError(e);
        return false;
    }
}

bool checkFile(const std::string& directory, const std::string& name) {
    try {
        if (!fs::exists(fs::status(directory))) {
            return false;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (equalsIgnoringCase(entry.path().filename().string(), name)) {
                return true;
            }
        }
        return false;
    } catch (const fs::filesystem_error& e) {
        traceError(e);
        return false;
    }
}

bool checkExtensions(const std::string& directory, const std::vector<std::string>& extensions) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string extension = extensionOf(entry.path().filename().string());
        bool matched = false;
        for (const std::string& wanted : extensions) {
            matched = matched || equalsIgnoringCase(extension, "." + wanted);
        }
        if (!matched) {
            PELK_TRACE(2, "NOT OK: %s", entry.path().filename().c_str());
            return false;
        }
    }
    return true;
}

std::string findFileFuzzy(const std::string& directory, const std::string& text) {
    try {
        if (!fs::exists(fs::status(directory))) {
            return "";
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (name.find(text) != std::string::npos) {
                return name;
            }
        }
    } catch (const fs::filesystem_error& e) {
        traceError(e);
    }
    return "";
}

std::string findDirFuzzy(const std::string& directory, const std::string& text) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.is_directory() && entry.path().stem().string().find(text) != std::string::npos) {
            return entry.path().string();
        }
    }
    return "";
}

std::optional<std::string> getFirstEntry(const std::string& directory) {
    fs::directory_iterator it(directory);
    if (it == fs::directory_iterator()) {
        return std::nullopt;
    }
    return it->path().string();
}

bool copyFile(const std::string& file, const std::string& fromFolder, const std::string& toFolder) {
    PELK_TRACE(2, "[file=%s] [fromFolder=%s] [toFolder=%s]", file.c_str(), fromFolder.c_str(),
               toFolder.c_str());
    // Only a plain name is joined, so the copy stays inside both folders.
    if (!isPlainFileName(file)) {
        PELK_TRACE(1, "Not a plain file name, not copied [file=%s]", file.c_str());
        return false;
    }
    const UniqueFd from = openNamedDirectory(fromFolder);
    const UniqueFd to = openNamedDirectory(toFolder);
    struct stat status;
    UniqueFd in = from ? openRegularFileAt(from.get(), file.c_str(), status) : UniqueFd();
    if (!in || !to) {
        PELK_TRACE(2, "ERROR: file or destination does not exist");
        return false;
    }
    const fs::path source = fs::path(fromFolder) / file;
    return roomIn(to.get(), status, source, toFolder) &&
           saveCopy(std::move(in), status, to.get(), file, source, fs::path(toFolder) / file);
}

bool hasRoomFor(std::uint64_t fileSize, std::uint64_t availableBytes) {
    return fileSize <= availableBytes && availableBytes - fileSize > kFreeSpaceMargin;
}

bool isEnoughFreeSpaceAvailable(const fs::path& file, const fs::path& destination) {
    bool enough = false;
    try {
        // The space available to this process, not the volume's free figure, which counts
        // blocks kept for the superuser.
        enough = hasRoomFor(fs::file_size(file), fs::space(destination).available);
    } catch (const fs::filesystem_error& e) {
        PELK_TRACE(2, "ERROR: %s", e.what());
    }
    traceRoom(file, destination, enough);
    return enough;
}

void printLastError(const std::string& context) {
    const int code = errno;
    PELK_TRACE(2, "[%s]; getLastError returned: %d meaning [%s]", context.c_str(), code,
               std::strerror(code));
}

bool doSaveCopy(const fs::path& source, const fs::path& destination) {
    struct stat status;
    // The source is opened first: when it cannot be read, the destination is not touched.
    UniqueFd in = openRegularFileAt(AT_FDCWD, source.c_str(), status);
    if (!in) {
        PELK_TRACE(2, "[original=%s] [destination=%s]", source.c_str(), destination.c_str());
        printLastError("opening source file failed");
        PELK_TRACE(2, "[copiedSuccessful=%d]", 0);
        return false;
    }
    const UniqueFd folder =
        openNamedDirectory(destination.has_parent_path() ? destination.parent_path() : ".");
    if (!folder || !isPlainFileName(destination.filename().string())) {
        PELK_TRACE(2, "[original=%s] [destination=%s]", source.c_str(), destination.c_str());
        printLastError("opening the folder of " + destination.string() + " failed");
        PELK_TRACE(2, "[copiedSuccessful=%d]", 0);
        return false;
    }
    return saveCopy(std::move(in), status, folder.get(), destination.filename().string(), source,
                    destination);
}

bool flattenAndCopyDirectory(const std::string& fromFolder, const std::string& toFolder) {
    PELK_TRACE(2, "[fromFolder=%s] [toFolder=%s]", fromFolder.c_str(), toFolder.c_str());
    return flattenAndCopy(fromFolder, toFolder, [](const std::string&) { return true; });
}

bool flattenAndCopyDirectoryFilesWithExtension(const std::string& fromFolder,
                                               const std::string& toFolder,
                                               const std::string& extension) {
    PELK_TRACE(2, "[fromFolder=%s] [toFolder=%s]  [extension=%s]", fromFolder.c_str(),
               toFolder.c_str(), extension.c_str());
    return flattenAndCopy(fromFolder, toFolder, [&extension](const std::string& name) {
        return extensionOf(name) == extension;
    });
}

bool zip(const std::string& sourceFolder, const std::string& zipFile) {
    auto zipper = infozip::IInfoZip::CreateInfoZipPtr();
    auto job = infozip::IzipJob::CreateZipJobPtr("", "", "", "", true, true);
    job->setZipFileName(zipFile);
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(sourceFolder)) {
            job->addFile(sourceFolder + "/" + entry.path().filename().string());
        }
    } catch (const fs::filesystem_error& e) {
        traceError(e);
        return false;
    }
    if (zipper->zip(job) == infozip::zip_failed) {
        PELK_TRACE(1, "Create zip file failed");
        return false;
    }
    return true;
}

bool unzip(const std::string& zipFile, const std::string& destinationFolder) {
    PELK_TRACE(2, "Unzipping file [%s]", zipFile.c_str());
    // All or nothing: a failed extraction leaves the folder as it was.
    return extractTracing(zipFile, [&](infozip::IInfoUnzip& unzipper) {
               return unzipper.unzip(zipFile, destinationFolder);
           }) == infozip::zip_ok;
}

bool unzipEncrypted(const std::string& zipFile, const std::string& destinationFolder,
                    const std::string& password) {
    removeDir(destinationFolder);
    PELK_TRACE(2, "Unzipping file [%s]", zipFile.c_str());
    try {
        if (!fs::create_directories(destinationFolder)) {
            PELK_TRACE(1, "Unable to create temp directory: [%s] still exists",
                       destinationFolder.c_str());
            return false;
        }
    } catch (const fs::filesystem_error& e) {
        PELK_TRACE(1, "Unable to create temp directory: %s", e.what());
        return false;
    }
    const int result = extractTracing(zipFile, [&](infozip::IInfoUnzip& unzipper) {
        return unzipper.unzipEncrypted(zipFile, destinationFolder, password);
    });
    if (result != infozip::zip_ok) {
        removeNode(destinationFolder);
        return false;
    }
    return true;
}

}  // namespace zyn::tamsel::pelk_davix::fileutils
