#include "fileutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "infozip/infozip.h"
#include "pelk_trace.h"

namespace zyn::tamsel::pelk_davix::fileutils {

namespace fs = std::filesystem;
namespace infozip = zyn::iface::infozip;

namespace {

constexpr std::uint64_t kFreeSpaceMargin = 1000;
constexpr std::size_t kCopyChunk = 10240;

void traceError(const std::exception& e) {
    PELK_TRACE(2, "ERROR: [%s]", e.what());
}

// Status without following a link: removal and copying treat a link as a link.
fs::file_status nodeStatus(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        throw fs::filesystem_error("status", path, ec);
    }
    return status;
}

bool isDirectoryNode(const fs::path& path) {
    return fs::is_directory(nodeStatus(path));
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

// Regular files below `from`, in walk order, whose extension passes `accept`.
template <typename Accept>
bool flattenAndCopy(const std::string& fromFolder, const std::string& toFolder, Accept accept) {
    try {
        if (!isDirectoryNode(fromFolder)) {
            PELK_TRACE(2, "[fromFolder=%s] does not exist or is not a directory",
                       fromFolder.c_str());
            return false;
        }
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fromFolder)) {
            if (fs::is_regular_file(entry.symlink_status()) && accept(entry.path())) {
                files.push_back(entry.path());
            }
        }
        for (const fs::path& file : files) {
            if (!copyFile(file.filename().string(), file.parent_path().string(), toFolder)) {
                return false;
            }
        }
        return true;
    } catch (const fs::filesystem_error& e) {
        traceError(e);
        return false;
    }
}

}  // namespace

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void emptyDir(const std::string& directory) {
    emptyDir(fs::path(directory));
}

void emptyDir(const fs::path& directory) {
    try {
        if (!isDirectoryNode(directory)) {
            return;
        }
        // Entries are collected first so that removing them does not disturb the walk.
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            entries.push_back(entry.path());
        }
        for (const fs::path& entry : entries) {
            removeNode(entry);
        }
    } catch (const fs::filesystem_error& e) {
        traceError(e);
    }
}

void removeDir(const std::string& directory) {
    removeDir(fs::path(directory));
}

void removeDir(const fs::path& directory) {
    try {
        if (!isDirectoryNode(directory)) {
            return;
        }
        emptyDir(directory);
        fs::remove(directory);
    } catch (const fs::filesystem_error& e) {
        traceError(e);
    }
}

void removeNode(const std::string& node) {
    removeNode(fs::path(node));
}

void removeNode(const fs::path& node) {
    try {
        const fs::file_status status = nodeStatus(node);
        // Make the node writable first; a directory keeps its search bit. A link is not
        // touched: chmod would change its target.
        if (!fs::is_symlink(status)) {
            const mode_t mode = fs::is_directory(status) ? S_IRWXU : S_IRUSR | S_IWUSR;
            if (::chmod(node.c_str(), mode) != 0) {
                PELK_TRACE(2, "ERROR: [path=%s] [errno=%d]", node.c_str(), errno);
                return;
            }
        }
        if (fs::is_directory(status)) {
            removeDir(node);
        } else {
            fs::remove(node);
        }
    } catch (const fs::filesystem_error& e) {
        traceError(e);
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
    for (const std::string& name : names) {
        if (!isPlainFileName(name)) {
            PELK_TRACE(1, "Not a plain file name, skipped [name=%s]", name.c_str());
            continue;
        }
        const fs::path file = fs::path(directory) / name;
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            continue;
        }
        writeAll(fd, name.data(), name.size());
        ::close(fd);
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
        const std::string extension = entry.path().extension().string();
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
    const fs::path source = fs::path(fromFolder) / file;
    const fs::path destination = fs::path(toFolder) / file;
    if (fs::is_regular_file(nodeStatus(source)) &&
        fs::is_directory(fs::status(destination.parent_path()))) {
        return isEnoughFreeSpaceAvailable(source, destination.parent_path()) &&
               doSaveCopy(source, destination);
    }
    PELK_TRACE(2, "ERROR: file or destination does not exist");
    return false;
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
    PELK_TRACE(2, "[file=%s] [destination=%s] [enoughFreeSpaceAvailable=%d]", file.c_str(),
               destination.c_str(), enough ? 1 : 0);
    return enough;
}

void printLastError(const std::string& context) {
    const int code = errno;
    PELK_TRACE(2, "[%s]; getLastError returned: %d meaning [%s]", context.c_str(), code,
               std::strerror(code));
}

bool doSaveCopy(const fs::path& source, const fs::path& destination) {
    PELK_TRACE(2, "[original=%s] [destination=%s]", source.c_str(), destination.c_str());
    // The source is opened first: when it cannot be read, the destination is not touched.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        printLastError("opening source file failed");
        PELK_TRACE(2, "[copiedSuccessful=%d]", 0);
        return false;
    }
    std::string temporary =
        (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool result = out >= 0;
    if (!result) {
        printLastError("opening temporary file for " + destination.string() + " failed");
    }
    char buffer[kCopyChunk];
    while (result) {
        const ssize_t got = readSome(in, buffer, sizeof buffer);
        if (got < 0) {
            result = false;
            printLastError("ReadFile possibly failed");
        } else if (got == 0) {
            break;
        } else if (!writeAll(out, buffer, static_cast<std::size_t>(got))) {
            result = false;
            printLastError("WriteFile failed");
        }
    }
    if (result && ::fchmod(out, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) {
        result = false;
        printLastError("Setting the file mode failed");
    }
    if (result && ::fsync(out) != 0) {
        result = false;
        printLastError("FlushFileBuffers failed");
    }
    if (::close(in) != 0 && result) {
        result = false;
        printLastError("CloseHandle(hOri) failed");
    }
    if (out >= 0 && ::close(out) != 0 && result) {
        result = false;
        printLastError("CloseHandle(hDest) failed");
    }
    // The rename replaces the destination (a link there is replaced, not followed) in one step.
    if (result && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        result = false;
        printLastError("Renaming over " + destination.string() + " failed");
    }
    if (!result && out >= 0) {
        ::unlink(temporary.c_str());
    }
    std::fflush(nullptr);
    PELK_TRACE(2, "[copiedSuccessful=%d]", result ? 1 : 0);
    return result;
}

bool flattenAndCopyDirectory(const std::string& fromFolder, const std::string& toFolder) {
    PELK_TRACE(2, "[fromFolder=%s] [toFolder=%s]", fromFolder.c_str(), toFolder.c_str());
    return flattenAndCopy(fromFolder, toFolder, [](const fs::path&) { return true; });
}

bool flattenAndCopyDirectoryFilesWithExtension(const std::string& fromFolder,
                                               const std::string& toFolder,
                                               const std::string& extension) {
    PELK_TRACE(2, "[fromFolder=%s] [toFolder=%s]  [extension=%s]", fromFolder.c_str(),
               toFolder.c_str(), extension.c_str());
    return flattenAndCopy(fromFolder, toFolder, [&extension](const fs::path& file) {
        return file.extension().string() == extension;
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
    // The wrapper removes what a failed extraction created; the folder itself is the caller's.
    const int result = infozip::IInfoUnzip::CreateInfoUnZipPtr()->unzip(zipFile, destinationFolder);
    if (result != infozip::zip_ok) {
        PELK_TRACE(1, "Unzip failed [file=%s] [result=%d]", zipFile.c_str(), result);
    }
    return result == infozip::zip_ok;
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
    const int result = infozip::IInfoUnzip::CreateInfoUnZipPtr()->unzipEncrypted(
        zipFile, destinationFolder, password);
    if (result != infozip::zip_ok) {
        PELK_TRACE(1, "Unzip failed [file=%s] [result=%d]", zipFile.c_str(), result);
        removeNode(destinationFolder);
        return false;
    }
    return true;
}

}  // namespace zyn::tamsel::pelk_davix::fileutils
