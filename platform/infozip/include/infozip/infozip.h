// Zip wrapper: archives of files and directory trees, and their extraction, with optional
// AES-256 encrypted entries.
//
// Extraction never writes outside its destination: an archive holding an entry whose name is
// empty, absolute, climbs with "..", holds a backslash or a drive prefix, or that is a symbolic
// link is rejected as a whole before anything is written. Extraction is all or nothing: the
// entries go into a new temporary directory beside the destination and are moved into it only
// when every entry was extracted and checked; a failed extraction leaves the destination exactly
// as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "iface/reference.h"

namespace zyn::iface::infozip {

// Results of zip, unzip and unzipEncrypted.
constexpr int zip_ok = 0;
constexpr int zip_failed = 1;       // the archive could not be made
constexpr int unzip_failed = 2;     // the archive could not be read or extracted
constexpr int unzip_rejected = 3;   // the archive holds an entry that would leave the destination
constexpr int unzip_password = 4;   // an encrypted entry and no password, or a wrong one
constexpr int unzip_too_large = 5;  // more entries or more bytes than the limits allow
constexpr int unzip_not_encrypted = 6;  // a password was given and a file entry is not encrypted

// Bounds of one extraction: the number of entries and the bytes written (counted as they are
// written, whatever the archive declares).
struct UnzipLimits {
    std::uint64_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = std::uint64_t(512) << 20;
};

// Why an extraction failed: the entry it concerns (empty for the archive as a whole) and why.
struct UnzipFailure {
    std::string entry;
    std::string reason;
};

// True when `name` is an entry name that stays below the destination: relative, not empty, no
// ".." component, no backslash, no NUL, no drive prefix. A trailing "/" marks a directory.
bool isSafeEntryName(std::string_view name);

// What to put into one archive.
struct IzipJob : IReference {
    // `zipFileName`: the archive to write (may be set later). `baseFolder`: when not empty,
    // entries are named by their path relative to it; otherwise by the added path's last name.
    // `password`: when not empty, every file entry is AES-256 encrypted with it. `comment`: the
    // archive comment. `recurse`: an added directory brings its whole tree. `overwrite`: an
    // existing archive is replaced; otherwise zip fails on it.
    static std::shared_ptr<IzipJob> CreateZipJobPtr(const std::string& zipFileName,
                                                    const std::string& baseFolder,
                                                    const std::string& password,
                                                    const std::string& comment, bool recurse,
                                                    bool overwrite);
    virtual void setZipFileName(const std::string& zipFileName) = 0;
    // A file or directory to add. Symbolic links are not followed and not stored.
    virtual void addFile(const std::string& path) = 0;
};

struct IInfoZip : IReference {
    static std::shared_ptr<IInfoZip> CreateInfoZipPtr();
    // zip_ok, or zip_failed (nothing is left at the archive's path then).
    virtual int zip(std::shared_ptr<IzipJob> job) = 0;
};

struct IInfoUnzip : IReference {
    static std::shared_ptr<IInfoUnzip> CreateInfoUnZipPtr(const UnzipLimits& limits = {});
    // Extracts every entry below `destination` (created with its missing parents when missing).
    // zip_ok or an unzip_ code. What the destination holds stays unless the archive holds the
    // same name: a file of the archive replaces a file (or a link, a pipe) of that name without
    // writing through it, a directory is merged; a directory where the archive has a file, or
    // anything but a directory where it has a directory, fails the extraction.
    virtual int unzip(const std::string& zipFile, const std::string& destination) = 0;
    // The same, decrypting with `password`; every file entry must be encrypted.
    virtual int unzipEncrypted(const std::string& zipFile, const std::string& destination,
                               const std::string& password) = 0;
    // Why the last extraction of this unzipper failed.
    virtual UnzipFailure lastFailure() const = 0;
};

}  // namespace zyn::iface::infozip
