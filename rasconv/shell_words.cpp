#include "shell_words.h"

#include <algorithm>
#include <cstring>

namespace rasconv {

std::string shellWord(const std::string& name) {
    const bool plain = !name.empty() && name[0] != '-' && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("-_./+,:=@%", c) != nullptr;
    });
    // '-' is standard input or output to rasconv and to the peers alike.
    if (plain || name == "-") return name;
    // A name beginning with '-' would be read as an option, quoted or not.
    if (name[0] == '-') return shellWord("./" + name);
#ifdef _WIN32
    // cmd and PowerShell take double quotes, not single ones, and no Windows
    // file name holds a double quote.
    return "\"" + name + "\"";
#endif
    std::string quoted = "'";
    for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace rasconv
