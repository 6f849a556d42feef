// Reading a new console password for `accessd --set-password`: from a terminal twice, with
// the echo off, so that a typing mistake is caught; from a pipe, its first line.
#pragma once

#include <string>

namespace accessd {

// Reads from `input`; prompts, when it is a terminal, go to standard error. Throws
// std::runtime_error when nothing can be read or the two entries differ.
std::string read_new_password(int input, const std::string& name);

}  // namespace accessd
