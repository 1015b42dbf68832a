/*
 * Builds shell command lines from quoted texts, runs them with popen and collects standard output
 * from the pipe; runHost sends standard error to a file and reads it once the host has ended. The
 * comparison with an expected file uses the same pieces: equal texts return at once, and a
 * difference either rewrites the file or is reported through unifiedDiff, which writes both texts
 * to a TemporaryFolder for the diff tool. Some functions report their own problems as gtest
 * failures, so they belong inside a running test.
 */
#include "host_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace host_test {

namespace fs = std::filesystem;

// Within single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: it's becomes 'it'\''s'. An empty text becomes '', which still
// counts as one argument.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

HostRun runHost(const std::vector<std::string>& args, const std::string& library,
                const fs::path& dir, const std::vector<std::string>& variables) {
    // env takes the NAME=value words before the program as additions to the inherited environment.
    std::string command = "env";
    for (const std::string& variable : variables) {
        command += " " + shellQuote(variable);
    }
    command += " " + shellQuote(HOST_PROGRAM);
    if (!library.empty()) {
        command += " --module-library " + shellQuote(library);
    }
    for (const std::string& arg : args) {
        command += " " + shellQuote(arg);
    }
    // Runs that share `dir` overwrite this file, so its text is copied into the result before
    // returning.
    const fs::path errFile = dir / "stderr.txt";
    command += " 2>" + shellQuote(errFile.string());
    HostRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed for " << command;
        return result;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    // pclose waits for the command to end, so the error file is complete when it is read next.
    result.status = pclose(pipe);
    result.err = readFile(errFile);
    return result;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    // "a" and "a\n" both give one line, and an empty text gives none.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable string that then holds the real
    // path.
    std::string pattern = (fs::path(::testing::TempDir()) / "sorn_host_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a folder from " << pattern;
    }
    mPath = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code remove_all does not throw for a file system error, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

}  // namespace host_test

namespace host_test {

bool updatingExpected() {
    const char* value = std::getenv("UPDATE_EXPECTED");
    return value != nullptr && std::string(value) == "1";
}

std::string unifiedDiff(const std::string& before, const std::string& beforeLabel,
                        const std::string& after, const std::string& afterLabel) {
    // Equal texts must leave here: diff exits 0 for them, which the status check below takes for a
    // failure.
    if (before == after) {
        return {};
    }
    const TemporaryFolder folder;
    const fs::path beforeFile = folder.path() / "before";
    const fs::path afterFile = folder.path() / "after";
    writeFile(beforeFile, before);
    writeFile(afterFile, after);
    const std::string command = "diff -u --label " + shellQuote(beforeLabel) + " --label " +
                                shellQuote(afterLabel) + " " + shellQuote(beforeFile.string()) +
                                " " + shellQuote(afterFile.string());
    std::string diff;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "(diff could not be run)";
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        diff.append(buffer, n);
    }
    const int status = pclose(pipe);
    // diff exits 1 when the files differ; anything else is its own failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
        return "(diff failed with status " + std::to_string(status) + ")\n" + diff;
    }
    return diff;
}

void expectMatchesFile(const fs::path& expectedFile, const std::string& text) {
    std::error_code ec;
    const bool exists = fs::is_regular_file(expectedFile, ec);
    // A missing file reads as empty, so `exists` is kept apart: empty output must not pass for a
    // match with no file.
    const std::string expected = exists ? readFile(expectedFile) : std::string();
    if (exists && expected == text) {
        return;
    }
    if (updatingExpected()) {
        writeFile(expectedFile, text);
        std::cout << (exists ? "updated " : "created ") << expectedFile.string()
                  << ": read every moved line (git diff) before you commit it" << std::endl;
        return;
    }
    if (!exists) {
        ADD_FAILURE() << "no expected output " << expectedFile.string()
                      << ": make it with UPDATE_EXPECTED=1 ctest -R HostScenario, then read it";
        return;
    }
    ADD_FAILURE() << "the output differs from " << expectedFile.string()
                  << " (UPDATE_EXPECTED=1 rewrites it):\n"
                  << unifiedDiff(expected, expectedFile.string(), text, "this run");
}

}  // namespace host_test
