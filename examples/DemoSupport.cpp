/*
 * Runs an outside program to its end and loads whole files into memory, the two steps by which the
 * demos get their streams.
 */
#include "DemoSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

bool RunProgram(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; _exit keeps the child from flushing stdio buffers
        // copied from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}
