// Real FTP servers under the system's Python on a free loopback port, each started as its own
// process by the constructor and stopped by its process id:
//   - FtpServer: pyftpdlib serving a directory to one account;
//   - HostileFtpServer: a small server of its own that misbehaves in one chosen way.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zyn::testsupport {

// A Python script run as a server process that prints its port once it listens; what it prints
// later can be waited for.
class PythonServer {
public:
    PythonServer(const std::filesystem::path& script, const std::string& text,
                 const std::vector<std::string>& arguments) {
        std::ofstream(script) << text;
        std::vector<std::string> args = {"/usr/bin/python3", script.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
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
            throw std::runtime_error("cannot start the server");
        }
        mOutput = pipeFds[0];
        const std::string first = nextLine(std::chrono::seconds(30));
        if (std::sscanf(first.c_str(), "%u", &mPort) != 1) {
            stop();
            throw std::runtime_error("the server did not report its port");
        }
    }
    ~PythonServer() {
        stop();
        ::close(mOutput);
    }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    unsigned port() const { return mPort; }

    // Waits, at most `timeout`, for a line of the server's output that holds `word`.
    bool waitFor(const std::string& word, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::string line = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (line.empty()) {
                return false;
            }
            if (line.find(word) != std::string::npos) {
                return true;
            }
        }
    }

    void stop() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = 0;
            ::waitpid(mPid, &status, 0);
            mPid = -1;
        }
    }

private:
    // The next line of the server's output, or "" when none came within `timeout`.
    std::string nextLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = mBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{mOutput, POLLIN, 0};
            char chunk[256];
            ssize_t got = 0;
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (got = ::read(mOutput, chunk, sizeof chunk)) <= 0) {
                return "";
            }
            mBuffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t mPid = -1;
    unsigned mPort = 0;
    int mOutput = -1;
    std::string mBuffer;
};

class FtpServer : public PythonServer {
public:
    // `extraListing`: names the server lists in the root directory besides its real files, as
    // regular files (for names no real file can have).
    FtpServer(const std::filesystem::path& served, const std::filesystem::path& scratch,
              const std::string& account, const std::string& password,
              const std::vector<std::string>& extraListing = {})
        : PythonServer(scratch / "ftp_server.py", kScript,
                       arguments(served, account, password, extraListing)) {}

private:
    static std::vector<std::string> arguments(const std::filesystem::path& served,
                                              const std::string& account,
                                              const std::string& password,
                                              const std::vector<std::string>& extraListing) {
        std::vector<std::string> args = {served.string(), account, password};
        args.insert(args.end(), extraListing.begin(), extraListing.end());
        return args;
    }

    // A refused logon is answered at once (pyftpdlib waits 3 s by default), so that the client
    // sees the refusal itself rather than its own time-out.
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
handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
)PY";
};

// An FTP server that accepts any logon, lists one file SUBLOG1.BIN of 200000 bytes and then
// misbehaves as `mode` says:
//   "426"        RETR sends 100000 bytes, closes the data connection and answers 426;
//   "closed"     RETR sends 100000 bytes and closes the control connection;
//   "refused"    RETR is answered 550;
//   "stall-retr" RETR sends 100000 bytes and then nothing;
//   "stall-list" LIST sends part of a line and then nothing;
//   "endless"    the listing gives no usable size, SIZE is not known, RETR sends without end;
//   "no-connect" LIST is answered 150, but the server never connects back (active mode);
//   "big-list"   LIST sends matching lines without end.
// A stalled server sends nothing more until the client closes the control connection; every
// misbehaviour also ends by itself after `giveUpSeconds` (the server closes), so that a client
// without limits of its own fails a test instead of hanging it; "endless" also stops after
// 64 MiB and "big-list" after 16 MiB (and then sends nothing). Every data connection is made to
// the address of the client's PORT command. The server prints "stalled" when it starts to wait.
class HostileFtpServer : public PythonServer {
public:
    HostileFtpServer(const std::filesystem::path& scratch, const std::string& mode,
                     double giveUpSeconds = 20)
        : PythonServer(scratch / "hostile_ftp_server.py", kScript,
                       {mode, std::to_string(giveUpSeconds)}) {}

private:
    static constexpr const char* kScript = R"PY(
import select, socket, sys, threading, time

mode = sys.argv[1]
give_up = time.monotonic() + float(sys.argv[2])
content = b"x" * 200000

def until_give_up(conn):
    # Sends nothing more: waits until the client closes the control connection, or the server's
    # own bound passes.
    print("stalled", flush=True)
    while True:
        left = give_up - time.monotonic()
        if left <= 0 or not select.select([conn], [], [], left)[0]:
            return
        try:
            if not conn.recv(4096):
                return
        except OSError:
            return

def listing():
    size = b"9223372036854775807" if mode == "endless" else b"%d" % len(content)
    return b"-rw-r--r--   1 owner    group    %s Jan 01 00:00 SUBLOG1.BIN\r\n" % size

def serve(conn):
    commands = conn.makefile("rb")
    def reply(text):
        conn.sendall((text + "\r\n").encode())
    reply("220 ready")
    port = None
    while True:
        line = commands.readline()
        if not line:
            return
        verb, _, arg = line.decode(errors="replace").strip().partition(" ")
        verb = verb.upper()
        if verb == "USER": reply("331 password please")
        elif verb == "PASS": reply("230 logged in")
        elif verb == "PWD": reply('257 "/"')
        elif verb in ("TYPE", "CWD"): reply("200 ok")
        elif verb == "PORT":
            p = arg.split(",")
            port = (".".join(p[:4]), int(p[4]) * 256 + int(p[5]))
            reply("200 ok")
        elif verb == "SIZE":
            if mode == "endless": reply("502 not known")
            else: reply("213 %d" % len(content))
        elif verb == "LIST":
            reply("150 listing")
            if mode == "no-connect":
                until_give_up(conn); return
            data = socket.create_connection(port)
            if mode == "stall-list":
                data.sendall(listing()[:30]); until_give_up(conn); return
            if mode == "big-list":
                i, sent = 0, 0
                while time.monotonic() < give_up and sent < 16 << 20:
                    i += 1
                    line = b"-rw-r--r--   1 owner    group    5 Jan 01 00:00 SUBLOG%d.BIN\r\n" % i
                    data.sendall(line); sent += len(line)
                until_give_up(conn); return
            data.sendall(listing()); data.close()
            reply("226 listed")
        elif verb == "RETR":
            if mode == "refused":
                reply("550 refused"); continue
            reply("150 sending")
            data = socket.create_connection(port)
            if mode == "endless":
                sent = 0
                while time.monotonic() < give_up and sent < 64 << 20:
                    data.sendall(b"y" * 65536); sent += 65536
                data.close(); reply("226 sent"); continue
            data.sendall(content[:100000])
            if mode == "426":
                data.close(); reply("426 transfer aborted"); continue
            if mode == "closed":
                data.close(); conn.close(); return
            if mode == "stall-retr":
                until_give_up(conn); return
            data.sendall(content[100000:]); data.close()
            reply("226 sent")
        elif verb == "QUIT":
            reply("221 bye"); return
        else:
            reply("502 not implemented")

def guarded(conn):
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        conn.close()

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=guarded, args=(conn,), daemon=True).start()
)PY";
};

}  // namespace zyn::testsupport
