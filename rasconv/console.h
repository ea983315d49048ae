// The tool's side of the platform: its command line and its terminal.
#ifndef REFHOST_CONSOLE_H
#define REFHOST_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace refhost {

// The command line as UTF-8 strings, whatever the platform gave main.
std::vector<std::string> utf8Arguments(int argc, char** argv);

bool isTerminal(std::FILE* stream);

}  // namespace refhost

#endif  // REFHOST_CONSOLE_H
