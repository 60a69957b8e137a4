/*
 * Starts the server program as a child process with pipes on its standard input and output, and
 * learns from its first output line which port it took. The pipe ends and the process id stay with
 * the object until the destructor ends and reaps the child.
 */
#include "tests/codec/RtspTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char **environ;

namespace qktest {

namespace {

constexpr int kReadyTimeoutMs = 10000;

}  // namespace

RtspTestServer::RtspTestServer(const std::string &file) {
    int toServer[2];
    int fromServer[2];
    // Close-on-exec leaves the child only the two ends duplicated below. If it inherited the write
    // end of its own input, it would never see that input close.
    if (pipe2(toServer, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromServer, O_CLOEXEC) != 0) {
        close(toServer[0]);
        close(toServer[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    std::string program = QK_RTSP_TEST_SERVER;
    std::string port = "0";
    std::string path = file;
    char *argv[] = {program.data(), port.data(), path.data(), nullptr};
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toServer[0]);
    // With this copy closed, read returns 0 once the child exits.
    close(fromServer[1]);
    input_ = toServer[1];
    output_ = fromServer[0];
    if (spawned != 0) {
        // Keeps the destructor from signalling a process that was never started.
        pid_ = -1;
        return;
    }
    std::string line;
    pollfd waiting{output_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&waiting, 1, kReadyTimeoutMs) > 0) {
        char buffer[64];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
    }
    // "ready 40123" gives 40123, read from offset 6; otherwise port_ stays 0.
    if (line.rfind("ready ", 0) == 0)
        port_ = std::atoi(line.c_str() + 6);
}

RtspTestServer::~RtspTestServer() {
    if (input_ >= 0)
        close(input_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        close(output_);
}

}  // namespace qktest
