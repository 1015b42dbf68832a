// Runs the host program as a user would and captures what it prints; shared by the host tests.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace host_test {

struct HostRun {
    int status = -1;  // as waitpid reports it
    std::string out;
    std::string err;

    bool exited() const { return WIFEXITED(status); }
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs the host with `args`, the module library first unless `library` is empty, with the
// environment's `variables` ("NAME=value") added; standard error goes through a file in `dir`.
HostRun runHost(const std::vector<std::string>& args, const std::string& library,
                const std::filesystem::path& dir, const std::vector<std::string>& variables = {});

// A text quoted for the shell.
std::string shellQuote(const std::string& text);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
std::vector<std::string> lines(const std::string& text);

// A fresh folder below the test's temporary directory, removed with what it holds when the
// object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

}  // namespace host_test

namespace host_test {

// Whether the expected outputs are to be rewritten (UPDATE_EXPECTED=1) instead of compared.
bool updatingExpected();

// `text` against the expected file: a failure holding only the unified diff of what differs
// (or, when the file is missing, how to make it). With UPDATE_EXPECTED=1 the file is written
// instead when it differs, and the run says so on standard output.
void expectMatchesFile(const std::filesystem::path& expectedFile, const std::string& text);

// The unified diff (diff -u) from `before` to `after`, each named by its label; empty when the
// two are the same.
std::string unifiedDiff(const std::string& before, const std::string& beforeLabel,
                        const std::string& after, const std::string& afterLabel);

}  // namespace host_test
