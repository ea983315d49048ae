// Names set in the commands rasconv suggests, quoted so that a line pasted
// into a POSIX shell runs that command and no other, whatever the name holds.
#ifndef RASCONV_SHELL_WORDS_H
#define RASCONV_SHELL_WORDS_H

#include <string>

namespace rasconv {

// name as one shell word: unchanged when it is made only of letters, digits
// and - _ . / + , : = @ % (and does not begin with '-'), else in single
// quotes, each ' written as '\'' (on Windows in double quotes, for cmd and
// PowerShell).  "-" stays itself (standard input or output); another name
// beginning with '-' gets "./" before it.
std::string shellWord(const std::string& name);

}  // namespace rasconv

#endif  // RASCONV_SHELL_WORDS_H
