// Runs a test's case as an unprivileged user, so that the permission checks root is exempt from
// apply (the suite runs as root in CI). A forked child drops to an unused user and group id when
// it is root, runs the case and reports back through its exit status; what failed comes through
// a pipe. The child starts no thread.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zyn::testsupport {

// nobody/nogroup: owns no file of the system.
constexpr uid_t kUnprivilegedId = 65534;

// A new directory `name` below `root` that the unprivileged user owns and can reach.
inline std::filesystem::path unprivilegedDirectory(const std::filesystem::path& root,
                                                   const std::string& name) {
    const std::filesystem::path directory = root / name;
    std::filesystem::create_directory(directory);
    if (::geteuid() == 0) {
        ::chmod(root.c_str(), 0711);
        if (::chown(directory.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) {
            return {};
        }
    }
    return directory;
}

// Runs `check` in a forked child as the unprivileged user. `check` returns "" when the case
// holds, otherwise what failed; so does this function (with the child's abnormal end).
inline std::string runUnprivileged(const std::function<std::string()>& check) {
    int report[2];
    if (::pipe(report) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        ::close(report[0]);
        std::string failure;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 ||
             ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
             ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0)) {
            failure = "cannot drop to the unprivileged user";
        } else if (::geteuid() == 0 || ::getegid() == 0) {
            failure = "still privileged";
        } else {
            failure = check();
        }
        const ssize_t written = ::write(report[1], failure.data(), failure.size());
        ::_exit(failure.empty() && written == 0 ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return text.empty() ? "the unprivileged child ended abnormally" : text;
    }
    return "";
}

}  // namespace zyn::testsupport
