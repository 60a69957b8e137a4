// What the demos share to make their streams: running the ffmpeg tool and reading what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a program with its arguments (no shell); true when it exits with 0.
bool RunProgram(const std::vector<std::string> &arguments);

// The whole of a file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
