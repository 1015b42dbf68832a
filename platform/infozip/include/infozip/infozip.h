// Zip wrapper: archives of files and directory trees, and their extraction, with optional
// AES-256 encrypted entries.
//
// Extraction never writes outside its destination: an archive holding an entry whose name is
// empty, absolute, climbs with "..", holds a backslash or a drive prefix, or that is a symbolic
// link is rejected as a whole before anything is written. A failed extraction removes what it
// created and nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "iface/reference.h"

namespace zyn::iface::infozip {

// Results of zip, unzip and unzipEncrypted.
constexpr int zip_ok = 0;
constexpr int zip_failed = 1;      // the archive could not be made
constexpr int unzip_failed = 2;    // the archive could not be read or extracted
constexpr int unzip_rejected = 3;  // the archive holds an entry that would leave the destination
constexpr int unzip_password = 4;  // an encrypted entry and no password, or a wrong one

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
    static std::shared_ptr<IInfoUnzip> CreateInfoUnZipPtr();
    // Extracts every entry below `destination` (created when missing). zip_ok or an unzip_
    // code. Existing files of the same names are replaced.
    virtual int unzip(const std::string& zipFile, const std::string& destination) = 0;
    // The same, decrypting with `password`.
    virtual int unzipEncrypted(const std::string& zipFile, const std::string& destination,
                               const std::string& password) = 0;
};

}  // namespace zyn::iface::infozip
