// A real FTP server (pyftpdlib under the system's Python) on a free loopback port, serving a
// directory to one account. Started by the constructor, stopped by its own process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zyn::testsupport {

class FtpServer {
public:
    // `extraListing`: names the server lists in the root directory besides its real files, as
    // regular files (for names no real file can have).
    FtpServer(const std::filesystem::path& served, const std::filesystem::path& scratch,
              const std::string& account, const std::string& password,
              const std::vector<std::string>& extraListing = {}) {
        const std::filesystem::path script = scratch / "ftp_server.py";
        std::ofstream(script) << kScript;
        std::vector<std::string> args = {"/usr/bin/python3", script.string(), served.string(),
                                         account, password};
        args.insert(args.end(), extraListing.begin(), extraListing.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const int spawned = ::posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start the FTP server");
        }
        // The server prints its port once it listens.
        FILE* out = ::fdopen(pipeFds[0], "r");
        if (out == nullptr || std::fscanf(out, "%u", &mPort) != 1) {
            if (out != nullptr) {
                std::fclose(out);
            }
            stop();
            throw std::runtime_error("the FTP server did not report its port");
        }
        std::fclose(out);
    }
    ~FtpServer() { stop(); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    unsigned port() const { return mPort; }

    void stop() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = 0;
            ::waitpid(mPid, &status, 0);
            mPid = -1;
        }
    }

private:
    static constexpr const char* kScript = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

served, account, password = sys.argv[1:4]
extra = sys.argv[4:]
logging.basicConfig(level=logging.CRITICAL)

class Listing(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        yield from super().format_list(basedir, listing, ignore_err)
        if self.fs2ftp(basedir) == "/":
            for name in extra:
                yield ("-rw-r--r--   1 owner    group           5 Jan 01 00:00 %s\r\n" % name).encode()

authorizer = DummyAuthorizer()
authorizer.add_user(account, password, served, perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.abstracted_fs = Listing
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
)PY";

    pid_t mPid = -1;
    unsigned mPort = 0;
};

}  // namespace zyn::testsupport
