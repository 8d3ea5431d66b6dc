/*
 * Runs a program with no shell and collects its standard output and error through one pipe,
 * keeping only the last maxBytes. The parent polls the read end against a single deadline, kills
 * the child when the deadline passes, then reaps it. Failing to make the pipe or start the program
 * raises platform::Error.
 */
#include "bundle/Command.h"

#include "platform/Error.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bundle {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

} // namespace

CommandOutput runCommand(const std::vector<std::string>& argv, std::int64_t maxBytes,
                         int timeoutMs) {
    int pipeFds[2];
    // Both ends are close-on-exec; the dup2 copies onto 1 and 2 lose that flag, so the child keeps
    // only its stdout and stderr.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw platform::Error(std::string("pipe: ") + std::strerror(errno));
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};
    SpawnActions sa;
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&sa.actions, writeEnd.fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = ::posix_spawnp(&pid, args[0], &sa.actions, nullptr, args.data(), environ);
        rc != 0)
        throw platform::Error(argv[0] + " não pôde ser executado: " + std::strerror(rc));
    ::close(writeEnd.fd);
    writeEnd.fd = -1;

    CommandOutput out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout loops back so the deadline check kills the child.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file (every writer gone); a negative value is a read error.
        if (n <= 0)
            break;
        out.text.append(buf, static_cast<std::size_t>(n));
        // Trimming only past twice the limit avoids an erase per chunk: with maxBytes 1 MiB, the
        // text grows past 2 MiB, then drops to its last 1 MiB.
        if (static_cast<std::int64_t>(out.text.size()) > 2 * maxBytes)
            out.text.erase(0, out.text.size() - static_cast<std::size_t>(maxBytes));
    }
    if (static_cast<std::int64_t>(out.text.size()) > maxBytes)
        out.text.erase(0, out.text.size() - static_cast<std::size_t>(maxBytes));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gets -1.
    out.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Appended after the trim, so this note is always kept.
    if (killed)
        out.text += "\n[parado: não terminou em " + std::to_string(timeoutMs / 1000) + " s]\n";
    return out;
}

} // namespace bundle
