// Fuzz target: the checks that keep a name inside its directory. Names a remote FTP server
// lists and entry names of a zip archive come from outside; the FTP-name check must accept only
// one plain entry name, and the zip-entry check only names that stay below the destination.
// Then the names become the entries of a real archive, which the zip wrapper extracts into a
// fresh folder: nothing may appear outside it.
//
// Input: the names, separated by byte 0x01 (up to 8 of them; a name may hold any other byte,
// NUL included). The first byte's low bit marks the last name as a directory entry.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fileutils.h"
#include "fuzz_support.h"
#include "infozip/infozip.h"

namespace {

namespace fs = std::filesystem;
namespace infozip = zyn::iface::infozip;
using zyn::tamsel::pelk_davix::fileutils::isPlainFileName;

// What a plain name must be: one component that names neither the directory nor its parent.
void checkPlainName(std::string_view name) {
    if (!isPlainFileName(name)) {
        return;
    }
    FUZZ_CHECK(name.find('\0') == std::string_view::npos, "a NUL in a plain name");
    const fs::path joined = fs::path("/dir") / std::string(name);
    FUZZ_CHECK(joined.parent_path() == "/dir", "a plain name with more than one component");
    FUZZ_CHECK(joined.lexically_normal().parent_path() == "/dir", "a plain name that climbs");
    FUZZ_CHECK(name.find('\\') == std::string_view::npos, "a backslash in a plain name");
}

// What a safe entry name must be: relative, and below the destination after normalisation.
void checkEntryName(std::string_view name) {
    if (!infozip::isSafeEntryName(name)) {
        return;
    }
    FUZZ_CHECK(name.find('\0') == std::string_view::npos, "a NUL in an entry name");
    FUZZ_CHECK(name.find('\\') == std::string_view::npos, "a backslash in an entry name");
    const fs::path relative(std::string{name});
    FUZZ_CHECK(relative.is_relative(), "an absolute entry name");
    const fs::path normal = (fs::path("/dest") / relative).lexically_normal();
    const std::string text = normal.generic_string();
    FUZZ_CHECK(text.rfind("/dest/", 0) == 0 && text.size() > 6, "an entry name that leaves");
    for (const fs::path& part : relative) {
        FUZZ_CHECK(part != "..", "a climbing component");
    }
}

// A scratch folder for the whole run.
const fs::path& scratch() {
    static const fs::path path = fuzzsupport::makeScratchDirectory("names-fuzz");
    return path;
}

// Writes the names as entries of an archive and extracts it: what appears must be below the
// destination, and only when every name was accepted.
void extract(const std::vector<std::string>& names, bool lastIsDirectory) {
    const fs::path archive = scratch() / "input.zip";
    const fs::path destination = scratch() / "dest";
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    FUZZ_CHECK(zip != nullptr, "zip_open for writing");
    bool allSafe = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        if (lastIsDirectory && i + 1 == names.size()) {
            name += "/";
        }
        zip_source_t* source = zip_source_buffer(zip, "x", 1, 0);
        if (zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            continue;
        }
        // libzip stores the name up to its first NUL.
        allSafe = allSafe && infozip::isSafeEntryName(std::string_view(name.c_str()));
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return;
    }
    const int result =
        infozip::IInfoUnzip::CreateInfoUnZipPtr()->unzip(archive.string(), destination.string());
    if (!allSafe) {
        FUZZ_CHECK(result == infozip::unzip_rejected, "an unsafe entry was not rejected");
        FUZZ_CHECK(!fs::exists(destination), "a rejected archive wrote something");
    } else if (result == infozip::zip_ok) {
        // Every name was accepted and the archive extracted.
        std::size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::end(it); ++it) {
            ++entries;
        }
        fuzzsupport::passedFirstCheck("extracted " + std::to_string(entries) + " entries");
    }
    for (const auto& entry : fs::directory_iterator(scratch())) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "input.zip" || name == "dest", "something outside the destination");
    }
    std::error_code ec;
    fs::remove_all(destination, ec);
    fs::remove(archive, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::installFatalHandler(fuzzsupport::StopMode::ReturnToTarget, *argc, *argv);
    fuzzsupport::formEveryTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) {
        return -1;
    }
    fuzzsupport::beginInput(size);
    const bool lastIsDirectory = (data[0] & 1) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= input.size() && names.size() < 8;) {
        const std::size_t end = std::min(input.find('\x01', start), input.size());
        names.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& name : names) {
        checkPlainName(name);
        checkEntryName(name);
    }
    extract(names, lastIsDirectory);
    fuzzsupport::endInput();
    return 0;
}
