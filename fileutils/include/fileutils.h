// File utilities for the controller's log directories: removing, emptying and creating
// directories, look-ups, a careful copy with a free-space check, flattened copies of a tree, and
// zip and unzip. Stateless; every function runs on its caller's thread.
//
// Trees are walked by file descriptor: each entry is looked at and acted on relative to its open
// directory, so nothing is looked up by path twice and no link inside a tree is followed (a link
// is removed itself, and copies take only regular files). The directory a caller names is
// followed when it is a link, as its status look-up does. Filesystem errors are traced
// "ERROR: [%s]" where the function says it catches them; the look-ups marked "throws" let
// std::filesystem::filesystem_error through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iface/unique_fd.h"

namespace zyn::tamsel::pelk_davix::fileutils {

// A name that names one entry inside a directory: not empty, not "." or "..", and without
// "/", "\\" or NUL.
bool isPlainFileName(std::string_view name);

// The extension of a file name as the log directories use it: from its last dot, dot included
// (".TXT" for "A.TXT" and for ".TXT"), empty without a dot.
std::string extensionOf(std::string_view name);

// Removes every entry of a directory (the directory itself stays as it is); a missing path or
// one that is not a directory is left alone. A directory inside is made searchable and writable
// by its owner just before it is emptied; no other mode is changed.
void emptyDir(const std::string& directory);
void emptyDir(const std::filesystem::path& directory);
// Empties and removes a directory. A link is removed itself, never its target; anything else is
// left alone.
void removeDir(const std::string& directory);
void removeDir(const std::filesystem::path& directory);
// Removes a file, a link (not its target) or a directory tree.
void removeNode(const std::string& node);
void removeNode(const std::filesystem::path& node);

// A new file in the open directory `directory` under a fresh hidden name (returned in `name`),
// created with O_CREAT | O_EXCL | O_NOFOLLOW and `mode` (less the umask): nothing existing is
// ever opened. An invalid descriptor when it cannot be made (errno tells why).
zyn::iface::UniqueFd createTemporaryFileAt(int directory, mode_t mode, std::string& name);

// Creates one directory (its parent must exist).
void createDir(const std::string& directory);
// Creates a directory with its missing parents.
void create(const std::string& directory);
// The same, then one file per name holding the name itself. Names that are not a plain file
// name are skipped.
void create(const std::string& directory, const std::vector<std::string>& names);

bool existsDir(const std::string& directory);
// An entry whose name equals `name` ignoring case.
bool checkFile(const std::string& directory, const std::string& name);
// Every entry has one of `extensions` (without the dot, case ignored). Throws.
bool checkExtensions(const std::string& directory, const std::vector<std::string>& extensions);
// The name of the first entry whose name contains `text`, or "".
std::string findFileFuzzy(const std::string& directory, const std::string& text);
// The path of the first directory whose stem contains `text`, or "". Throws.
std::string findDirFuzzy(const std::string& directory, const std::string& text);
// The path of the first entry. Throws.
std::optional<std::string> getFirstEntry(const std::string& directory);

// Copies fromFolder/file to toFolder/file when there is room. Existence checks throw.
bool copyFile(const std::string& file, const std::string& fromFolder, const std::string& toFolder);
// More than size + 1000 bytes of `destination`'s volume are available to this process.
bool isEnoughFreeSpaceAvailable(const std::filesystem::path& file,
                                const std::filesystem::path& destination);
// The decision itself: strictly more than size + 1000 bytes.
bool hasRoomFor(std::uint64_t fileSize, std::uint64_t availableBytes);
// Copies through a synced temporary file in the destination's directory, renamed over the
// destination at the end: on failure the destination is as it was. The source must be a regular
// file (opened without following a link or waiting on a pipe); the copy keeps its permission
// bits.
bool doSaveCopy(const std::filesystem::path& source, const std::filesystem::path& destination);
// Traces `context` with the calling thread's errno and its text.
void printLastError(const std::string& context);

// Copies every regular file below fromFolder into toFolder under its bare name (the last one
// of a name wins); stops at the first failure. A name that is not a plain file name is skipped
// (level-1 trace).
bool flattenAndCopyDirectory(const std::string& fromFolder, const std::string& toFolder);
// The same for files whose extension (extensionOf) is exactly `extension` (dot included,
// case-sensitive).
bool flattenAndCopyDirectoryFilesWithExtension(const std::string& fromFolder,
                                               const std::string& toFolder,
                                               const std::string& extension);

// Archives the entries of sourceFolder (subdirectories whole) into zipFile. False when the
// archive could not be made ("Create zip file failed").
bool zip(const std::string& sourceFolder, const std::string& zipFile);
// Extracts zipFile into destinationFolder, all or nothing: on failure the folder is as it was.
// At most PELK_UNZIP_MAX_ENTRIES entries (default 10000) and PELK_UNZIP_MAX_TOTAL_SIZE bytes
// (default 512 MiB) are extracted; an archive over either fails.
bool unzip(const std::string& zipFile, const std::string& destinationFolder);
// Extracts an encrypted archive into a fresh destinationFolder (an existing one is removed
// first); on failure the folder is removed. Every file entry must be encrypted. The password is
// never traced.
bool unzipEncrypted(const std::string& zipFile, const std::string& destinationFolder,
                    const std::string& password);

}  // namespace zyn::tamsel::pelk_davix::fileutils
