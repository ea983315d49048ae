// rasconv's command line: one table of options, each with the commands it
// applies to, its help text and how it sets the settings.  --help, the man
// page and the bash completion all list what this table holds.
#ifndef RASCONV_OPTIONS_H
#define RASCONV_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "encode.h"
#include "row_writer.h"

namespace rasconv {
using namespace rashost;

// The commands, as bits so that an option can name several.
enum CommandBit : unsigned {
    kInfo = 1u << 0,
    kCheck = 1u << 1,
    kDecode = 1u << 2,
    kEncode = 1u << 3,
};
inline constexpr unsigned kEveryCommand = kInfo | kCheck | kDecode | kEncode;

// The bit of a command name, or 0 for a name that is not a command.
unsigned commandBit(const std::string& name);

// What the command line asks for.
struct Settings {
    std::string command;
    unsigned commandBit = 0;
    std::vector<std::string> operands;  // after the command: FILE..., or IN OUT
    std::vector<std::string> given;     // the long names of the options given, in order
    std::string filterPath;
    std::string outputFolder;
    std::string toExtension;
    std::string remapPath;  // --remap FILE, read once for every input
    bool json = false;
    bool shortInfo = false;
    bool force = false;
    bool verbose = false;
    unsigned jobs = 0;  // 0: one per core
    bool parents = false;  // -o DIR keeps each FILE's folders under DIR
    bool quiet = false;    // no warnings; errors are still said
    // decode and encode: IN and OUT (operands[0] and [1]), or many FILEs
    // written into outputFolder or, when it is empty, beside each FILE.
    bool manyFiles = false;
    bool fromStandardInput = false;  // no operands: "-" and "-"
    rasconv::EncodeOptions encode;
    rasconv::WriteSettings write;  // decode's JPEG quality

    bool has(const char* name) const;
};

struct OptionEntry {
    const char* name;   // the long name, without "--"
    char letter;        // the short name, or 0
    const char* value;  // what the value is called in --help ("N"), or null for a flag
    unsigned commands;  // the commands it applies to: 0 for --help and --version
    const char* help;   // one line or more, without the command prefix
    // Takes the value (empty for a flag); false with *error for a bad value.
    bool (*apply)(Settings* settings, const std::string& value, std::string* error);
};

// Every option, in the order --help lists them.
const std::vector<OptionEntry>& optionTable();

enum class ParseOutcome { Run, Help, Version, UsageError };

// Reads args (args[0] is the program) into settings.  Options may come
// anywhere among the operands, in the GNU forms: --name=value, --name value,
// -j4, -j 4, an unambiguous prefix of a long name, and "--" ending the
// options.  A usage error leaves its words in *error.
ParseOutcome parseCommandLine(const std::vector<std::string>& args, Settings* settings, std::string* error);

// The whole of --help.
std::string helpText();

// A count with an optional K, M or G suffix (powers of 1024), refusing any
// value that does not fit 64 bits.
bool parseCount(const std::string& text, uint64_t* value);

}  // namespace rasconv

#endif  // RASCONV_OPTIONS_H
