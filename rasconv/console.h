// The tool's side of the platform: its command line and its terminal.
#ifndef RASCONV_CONSOLE_H
#define RASCONV_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace rasconv {

// The command line as UTF-8 strings, whatever the platform gave main.
std::vector<std::string> utf8Arguments(int argc, char** argv);

bool isTerminal(std::FILE* stream);

// Warnings: said on standard error as "rasconv: TEXT" unless --quiet asked
// for none.  Errors do not come through here: they are always said.
void setQuietWarnings(bool quiet);
void warn(const std::string& text);

}  // namespace rasconv

#endif  // RASCONV_CONSOLE_H
