#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform.h"
#include "pnm_write.h"
#include "raster_names.h"

namespace rasconv {
using namespace rashost;

namespace {

// commandBit and commandNames both read this list, and its order is the order names are listed in.
// The usage text and the messages that spell out the four commands do not follow it.
constexpr struct {
    const char* name;
    unsigned bit;
} kCommands[] = {{"info", kInfo}, {"check", kCheck}, {"decode", kDecode}, {"encode", kEncode}};

std::string commandNames(unsigned bits) {
    std::string names;
    for (const auto& command : kCommands) {
        if ((bits & command.bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += command.name;
    }
    return names;
}

bool setFlag(bool* flag) {
    *flag = true;
    return true;
}

// When the value is refused, out keeps what it held, since parseCount stores only a complete
// result. The name is passed without its dashes.
bool applyCount(const std::string& name, const std::string& value, uint64_t* out, std::string* error) {
    if (parseCount(value, out)) return true;
    *error = "--" + name + " takes a count such as 1000000, 512K, 64M or 2G, not '" + value + "'";
    return false;
}

// --truecolour and --truecolor, for decode and encode alike.
bool setTruecolour(Settings* s, const std::string&, std::string*) {
    s->write.truecolour = true;
    return setFlag(&s->encode.truecolour);
}

const std::vector<OptionEntry> kOptions = {
    {"short", 0, nullptr, kInfo, "one line a file: name, type, size, depth, compression",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->shortInfo); }},
    {"json", 0, nullptr, kInfo | kCheck, "one JSON object a file, on standard output (failures too)",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->json); }},
    {"rle", 0, nullptr, kEncode, "write byte-run encoded pixel data (raster type 2)",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->encode.byteRuns); }},
    {"depth", 0, "N", kEncode,
     "1, 4, 8, 24 or 32 bits per pixel (default: the image's natural depth:\n"
     "1 black and white, 8 grey or up to 256 colours, else 24)",
     [](Settings* s, const std::string& v, std::string* error) {
         if (v != "1" && v != "4" && v != "8" && v != "24" && v != "32") {
             *error = "--depth takes 1, 4, 8, 24 or 32, not '" + v + "'";
             return false;
         }
         s->encode.depth = std::atoi(v.c_str());
         return true;
     }},
    {"quantize", 0, nullptr, kEncode,
     "reduce the colours to fit --depth instead of refusing (a palette chosen for the image; 1 bit: split at "
     "half brightness)",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->encode.quantize); }},
    {"colors", 0, "N", kEncode,
     "reduce to at most N colours, 2 to 256, at the smallest depth that holds\nthem unless --depth says (implies "
     "--quantize)",
     [](Settings* s, const std::string& v, std::string* error) {
         uint64_t colours = 0;
         if (!parseCount(v, &colours) || colours < 2 || colours > 256) {
             *error = "--colors takes a number of colours from 2 to 256, not '" + v + "'";
             return false;
         }
         s->encode.colours = static_cast<int32_t>(colours);
         return true;
     }},
    {"remap", 0, "FILE", kEncode,
     "reduce every input to exactly the colours of FILE: a raster file's colour\nmap, or the colours of an image "
     "(a PNG palette image); one palette for a\nset of images",
     [](Settings* s, const std::string& v, std::string* error) {
         if (v.empty()) {
             *error = "--remap takes the file whose colours to use, not an empty name";
             return false;
         }
         s->remapPath = v;
         return true;
     }},
    {"dither", 0, nullptr, kEncode,
     "with --quantize, --colors or --remap, diffuse the error where it is small,\nso that gradients show no bands",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->encode.dither); }},
    {"quality", 0, "N", kDecode, "JPEG quality of OUT, 1 to 100 (default 90)",
     [](Settings* s, const std::string& v, std::string* error) {
         uint64_t quality = 0;
         if (!parseCount(v, &quality) || quality < 1 || quality > 100) {
             *error = "--quality takes a JPEG quality from 1 to 100, not '" + v + "'";
             return false;
         }
         s->write.jpegQuality = static_cast<int32_t>(quality);
         return true;
     }},
    {"partial", 0, nullptr, kDecode,
     "decode what a truncated file holds, the missing rows zero, with a warning,\ninstead of refusing it",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->write.partial); }},
    {"truecolour", 0, nullptr, kDecode | kEncode,
     "decode: write PNG and TIFF in colour, not with the file's colour map and\nindices; encode: a colour map chosen "
     "from the image's colours, sorted,\nnot the input's own",
     setTruecolour},
    {"truecolor", 0, nullptr, kDecode | kEncode, "the same as --truecolour", setTruecolour},
    {"alpha", 0, nullptr, kDecode | kEncode,
     "keep alpha in the pad byte of 32-bit pixels, as ImageMagick writes and reads\nit: decode: as the alpha of a PNG, "
     "TIFF or PAM; encode: 32 bits from an\nimage's alpha (PNG, PAM, TIFF)",
     [](Settings* s, const std::string&, std::string*) {
         s->write.alpha = true;
         return setFlag(&s->encode.alpha);
     }},
    {"force", 0, nullptr, kEncode, "write OUT even when its name does not end in a raster extension",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->force); }},
    {"verbose", 0, nullptr, kInfo | kEncode,
     "the header's fields and the filter's own figures too (info); which common\nreaders misread the file "
     "written, even when standard error is not a\nterminal (encode)",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->verbose); }},
    {"output-dir", 'o', "DIR", kDecode | kEncode,
     "with one IN, its OUT; with several FILEs (or a DIR that is a folder or\nends in '/'), the folder each output "
     "is written into, under its FILE's name\nwith the extension of --to (default png for decode, ras for "
     "encode); folders\nare made as the first output in them is written",
     [](Settings* s, const std::string& v, std::string* error) {
         if (v.empty()) {
             *error = "-o takes a folder or a file, not an empty name";
             return false;
         }
         s->outputFolder = v;
         return true;
     }},
    {"parents", 0, nullptr, kDecode | kEncode,
     "with -o DIR, write each output under DIR at its FILE's path (a/b.ras to\nDIR/a/b.png), as cp --parents",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->parents); }},
    {"to", 0, "EXT", kDecode | kEncode,
     "the format of the outputs (decode: pbm pgm ppm pnm pam png jpg tif; encode:\nras); without -o, each FILE's "
     "output is written beside it, or an OUT of '-'\nis in this format",
     [](Settings* s, const std::string& v, std::string*) {
         s->toExtension = (!v.empty() && v[0] == '.') ? v.substr(1) : v;
         return true;
     }},
    {"jobs", 'j', "N", kDecode | kEncode, "with many FILEs: convert N files at once (default: one per core)",
     [](Settings* s, const std::string& v, std::string* error) {
         uint64_t jobs = 0;
         if (!parseCount(v, &jobs) || jobs == 0 || jobs > 1024) {
             *error = "--jobs takes a number of threads from 1 to 1024, not '" + v + "'";
             return false;
         }
         s->jobs = static_cast<unsigned>(jobs);
         return true;
     }},
    {"max-pixels", 0, "N", kInfo | kCheck | kDecode | kEncode,
     "refuse images of more than N pixels (default 268435456)",
     [](Settings* s, const std::string& v, std::string* error) {
         return applyCount("max-pixels", v, &s->encode.limits.maxPixels, error);
     }},
    {"max-bytes", 0, "N", kInfo | kCheck | kDecode | kEncode,
     "refuse images that decode to more than N bytes, and hold the whole run,\nevery job at once, to about N bytes of memory (default 1073741824);\nN may end in K, M or G",
     [](Settings* s, const std::string& v, std::string* error) {
         return applyCount("max-bytes", v, &s->encode.limits.maxBytes, error);
     }},
    {"filter", 0, "PATH", kEveryCommand, "the filter library to load (default: beside rasconv, then in ../lib)",
     [](Settings* s, const std::string& v, std::string*) {
         s->filterPath = v;
         return true;
     }},
    {"quiet", 'q', nullptr, kEveryCommand, "say no warnings (errors are still said)",
     [](Settings* s, const std::string&, std::string*) { return setFlag(&s->quiet); }},
    {"help", 'h', nullptr, 0, "this text", [](Settings*, const std::string&, std::string*) { return true; }},
    {"version", 'V', nullptr, 0, "the version, and the formats built in",
     [](Settings*, const std::string&, std::string*) { return true; }},
};

// An option met in the first pass, kept until the command is known. entry points into kOptions,
// which is const, so the pointer stays valid.
struct Given {
    const OptionEntry* entry;
    std::string spelling;  // as typed, for messages
    std::string value;
};

// An exact name wins wherever it stands in the table; otherwise a prefix will do if it fits one
// entry alone. So dep finds depth, while q fits quantize and quality and is refused with both
// listed.
const OptionEntry* findLong(const std::string& name, std::string* error) {
    const OptionEntry* prefixMatch = nullptr;
    std::string candidates;
    for (const OptionEntry& entry : kOptions) {
        const std::string full = entry.name;
        if (full == name) return &entry;
        if (full.compare(0, name.size(), name) == 0) {
            candidates += (candidates.empty() ? "--" : ", --") + full;
            // A second match swaps the pointer for the address one past the last entry, a mark for
            // several matches that may be compared but never read through. The loop still goes on,
            // to list every candidate and to find an exact name further down.
            prefixMatch = prefixMatch == nullptr ? &entry : &kOptions.back() + 1;
        }
    }
    if (prefixMatch == nullptr) {
        *error = "unknown option --" + name;
        return nullptr;
    }
    if (prefixMatch == &kOptions.back() + 1) {
        *error = "--" + name + " is ambiguous: " + candidates;
        return nullptr;
    }
    return prefixMatch;
}

const OptionEntry* findShort(char letter) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.letter == letter) return &entry;
    }
    return nullptr;
}

// Whether -o names a folder rather than the one OUT: a folder that is there,
// a name ending in a separator, or one of several outputs (as cp and mv
// take their last name).  Else it is OUT, as for cc -o and sort -o.
bool outputIsFolder(const Settings& s) {
    const std::string& name = s.outputFolder;
    if (s.operands.size() != 1 || s.parents) return true;
    const char last = name.back();
#ifdef _WIN32
    if (last == '\\') return true;
#endif
    if (last == '/') return true;
    std::error_code ignored;
    return std::filesystem::is_directory(fsPath(name), ignored);
}

// The rules between options and operands, once every option is known.
bool checkCombination(Settings* s, std::string* error) {
    const std::string& command = s->command;
    if (s->shortInfo && s->json) {
        *error = "info takes --short or --json, not both";
        return false;
    }
    if (s->encode.quantize && s->encode.depth == 0) {
        *error = "--quantize needs --depth: the depth to reduce the colours to";
        return false;
    }
    const bool reduces = s->encode.quantize || s->encode.colours != 0 || !s->remapPath.empty();
    if (s->encode.alpha && s->command == "encode" && ((s->encode.depth != 0 && s->encode.depth != 32) || reduces)) {
        *error = "--alpha writes 32 bits, the alpha in the pad byte: it takes no other --depth, and no --quantize, "
                 "--colors or --remap";
        return false;
    }
    if (s->encode.dither && !reduces) {
        *error = "--dither needs --quantize, --colors or --remap: it spreads the error of the reduced colours";
        return false;
    }
    if (s->encode.colours != 0 && !s->remapPath.empty()) {
        *error = "--remap gives the colours, and --colors their number: give one of them";
        return false;
    }
    if ((s->encode.colours != 0 || !s->remapPath.empty()) && s->encode.depth > 8) {
        *error = std::string(s->encode.colours != 0 ? "--colors" : "--remap") +
                 " writes a colour map, which depth " + std::to_string(s->encode.depth) +
                 " has not: give --depth 1, 4 or 8, or none";
        return false;
    }
    // Past the test above a count comes only with depth 0, 1, 4 or 8 (no count: any depth).
    if (s->encode.colours != 0 && s->encode.colours > (s->encode.depth == 0 ? 256 : 1 << s->encode.depth)) {
        *error = "--colors " + std::to_string(s->encode.colours) + " does not fit --depth " +
                 std::to_string(s->encode.depth) + ", which holds " + std::to_string(1 << s->encode.depth);
        return false;
    }
    if (s->quiet && s->verbose) {
        *error = "--quiet says no warnings and --verbose asks for more: give one of them";
        return false;
    }
    if (s->commandBit & (kInfo | kCheck)) {
        if (s->operands.empty()) {
            *error = command + " needs at least one FILE ('-' for standard input)";
            return false;
        }
        return true;
    }
    if (s->commandBit == kEncode && !s->toExtension.empty() && !isRasterExtension(s->toExtension)) {
        *error = "encode --to takes a raster extension (" + rasterExtensionList() + "), not " + s->toExtension;
        return false;
    }
    OutputFormat format = OutputFormat::Pnm;
    if (s->commandBit == kDecode && !s->toExtension.empty() && !outputFormatForExtension(s->toExtension, &format)) {
        *error = "decode --to takes pbm, pgm, ppm, pnm, pam, png, jpg or tif, not " + s->toExtension;
        return false;
    }
    if (s->parents && s->outputFolder.empty()) {
        *error = "--parents keeps each FILE's folders under -o DIR: give -o DIR as well";
        return false;
    }
    const bool outNamed = !s->outputFolder.empty() && !s->operands.empty() && !outputIsFolder(*s);
    if (outNamed) {
        // One input and a name that is not a folder: its OUT.
        s->operands.push_back(s->outputFolder);
        s->outputFolder.clear();
    } else if (s->outputFolder.empty() && s->operands.empty()) {
        // Standard input to standard output, as a filter in a pipe; run()
        // refuses it when standard input is a terminal.
        s->operands = {"-", "-"};
        s->fromStandardInput = true;
    }
    // --to with FILEs and no -o writes each output beside its FILE, as
    // mogrify -format does; "IN -" with --to stays IN and standard output.
    const bool besideInputs = !outNamed && s->outputFolder.empty() && !s->toExtension.empty() &&
                              !(s->operands.size() == 2 && s->operands[1] == "-");
    s->manyFiles = !s->outputFolder.empty() || besideInputs;
    if (s->manyFiles && s->toExtension.empty()) s->toExtension = s->commandBit == kDecode ? "png" : "ras";
    if (s->jobs != 0 && !s->manyFiles) {
        *error = "--jobs applies to many files at once: give -o DIR or --to EXT as well";
        return false;
    }
    if (s->manyFiles) {
        if (s->operands.empty()) {
            *error = command + " -o DIR needs at least one FILE";
            return false;
        }
        // Each output is named after its FILE, and standard input has no
        // name: its output would be a file called '-.png'.
        if (std::find(s->operands.begin(), s->operands.end(), "-") != s->operands.end()) {
            *error = command + (besideInputs ? " --to EXT" : " -o DIR") +
                     " names each output after its FILE, and '-' has no name: convert standard "
                     "input on its own (rasconv " + command + " - OUT)";
            return false;
        }
    } else {
        if (s->operands.size() != 2) {
            *error = command +
                     " takes IN and OUT ('-' for standard input or output; -o DIR FILE... or --to EXT FILE... "
                     "for many files), not " +
                     std::to_string(s->operands.size()) + (s->operands.size() == 1 ? " name" : " names");
            return false;
        }
        const std::string& out = s->operands[1];
        if (!s->toExtension.empty() && out != "-") {
            // Said so for a name without an extension too (a FIFO, /dev/fd/N).
            *error = "--to names the format of an OUT of '-' or of the outputs of -o DIR; " + out +
                     " is a name, whose extension gives the format (write to '-' to choose it with --to, "
                     "or end a folder's name in '/')";
            return false;
        }
        if (s->commandBit == kEncode && out != "-" && !s->force && !hasRasterExtension(out)) {
            *error = "encode writes raster files, and " + out + " does not end in " + rasterExtensionList() +
                     " (use --force to write it under this name" +
                     (s->has("output-dir") ? ", or end a folder's name in '/'" : "") + ")";
            return false;
        }
    }
    if (s->commandBit == kDecode && s->has("quality")) {
        const bool named = s->toExtension.empty() ? outputFormatForPath(s->operands.back(), &format)
                                                  : outputFormatForExtension(s->toExtension, &format);
        if (!named || format != OutputFormat::Jpeg) {
            *error = "--quality applies to JPEG output (.jpg, .jpeg, --to jpg)";
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 0 for an unknown name. Commands must be typed in full, unlike long options.
unsigned commandBit(const std::string& name) {
    for (const auto& command : kCommands) {
        if (name == command.name) return command.bit;
    }
    return 0;
}

// given holds the table's full names, so ask for "quality" even if the user typed an abbreviation.
// This tells an option given with its default value from one not given.
bool Settings::has(const char* name) const { return std::find(given.begin(), given.end(), name) != given.end(); }

const std::vector<OptionEntry>& optionTable() { return kOptions; }

// Reads decimal digits and at most one suffix letter, in powers of 1024: 64M gives 64 * 1048576 =
// 67108864. A sign, a space, a fraction or a suffix such as KB fails, and value is then left
// untouched.
bool parseCount(const std::string& text, uint64_t* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    uint64_t number = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. UINT64_MAX is
        // 18446744073709551615: after 1844674407370955161 a digit 5 still fits and a 6 is refused.
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    const std::string suffix = text.substr(at);
    uint64_t scale = 1;
    if (suffix == "K" || suffix == "k") scale = 1ULL << 10;
    else if (suffix == "M" || suffix == "m") scale = 1ULL << 20;
    else if (suffix == "G" || suffix == "g") scale = 1ULL << 30;
    else if (!suffix.empty()) return false;
    // Scaling can overflow even when the digits fit: for G the largest number is UINT64_MAX / 2^30
    // = 17179869183, so 17179869184G is refused.
    if (number > UINT64_MAX / scale) return false;
    *value = number * scale;
    return true;
}

// Skips args[0], the program's name. settings is first written in the second pass, and an error
// there can leave it partly filled, so use it only when the outcome is Run.
ParseOutcome parseCommandLine(const std::vector<std::string>& args, Settings* settings, std::string* error) {
    std::vector<Given> given;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone '-' is an operand, standing for standard input or output, hence the length test.
        // After '--' names that begin with a dash land here too.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Advances the outer loop's i, so the argument taken is not parsed again. It is taken
        // whatever it looks like: --depth --rle passes --rle as the depth, which that option then
        // refuses.
        auto takeNext = [&](const std::string& spelling, std::string* value) {
            if (i + 1 >= args.size()) {
                *error = spelling + " needs a value";
                return false;
            }
            *value = args[++i];
            return true;
        };
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            // Cut at the first '=', so a value may hold more of them: --output-dir=a=b gives the
            // folder a=b.
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionEntry* entry = findLong(name, error);
            if (entry == nullptr) return ParseOutcome::UsageError;
            const std::string spelling = std::string("--") + entry->name;
            std::string value;
            if (entry->value == nullptr) {
                if (equals != std::string::npos) {
                    *error = spelling + " takes no value";
                    return ParseOutcome::UsageError;
                }
            } else if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (!takeNext(spelling, &value)) {
                return ParseOutcome::UsageError;
            }
            given.push_back(Given{entry, spelling, value});
        } else {
            // A cluster of short options; one that takes a value takes the
            // rest of the cluster, or the next argument.
            for (size_t at = 1; at < arg.size(); ++at) {
                const OptionEntry* entry = findShort(arg[at]);
                const std::string spelling = std::string("-") + arg[at];
                if (entry == nullptr) {
                    *error = "unknown option " + spelling + (at > 1 ? " (in " + arg + ")" : "");
                    return ParseOutcome::UsageError;
                }
                std::string value;
                if (entry->value != nullptr) {
                    // Both -j4 and -j 4 give 4. An '=' is no separator here: -j=4 yields the value
                    // =4, which the option refuses.
                    if (at + 1 < arg.size()) value = arg.substr(at + 1);
                    else if (!takeNext(spelling, &value)) return ParseOutcome::UsageError;
                    given.push_back(Given{entry, spelling, value});
                    break;
                }
                given.push_back(Given{entry, spelling, value});
            }
        }
        // given cannot be empty here: the argument has at least two characters, so either branch
        // has just added an entry.
        const std::string name = given.back().entry->name;
        if (name == "help") return ParseOutcome::Help;
        if (name == "version") return ParseOutcome::Version;
    }
    // Help and version are honoured even after a mistake elsewhere in the
    // line; everything else waits for the command.
    if (operands.empty()) {
        *error = "no command given (info, check, decode or encode)";
        return ParseOutcome::UsageError;
    }
    settings->command = operands.front();
    settings->commandBit = commandBit(settings->command);
    if (settings->commandBit == 0) {
        *error = "unknown command " + settings->command + " (info, check, decode or encode)";
        return ParseOutcome::UsageError;
    }
    settings->operands.assign(operands.begin() + 1, operands.end());
    // Applied in the order typed, so the last of two values wins: --depth 4 --depth 8 leaves 8.
    for (const Given& option : given) {
        // Tested before apply, so an option of another command is reported as such even when its
        // value is bad too.
        if ((option.entry->commands & settings->commandBit) == 0) {
            *error = option.spelling + " does not apply to " + settings->command + " (it is for " +
                     commandNames(option.entry->commands) + ")";
            return ParseOutcome::UsageError;
        }
        if (!option.entry->apply(settings, option.value, error)) return ParseOutcome::UsageError;
        settings->given.emplace_back(option.entry->name);
    }
    return checkCombination(settings, error) ? ParseOutcome::Run : ParseOutcome::UsageError;
}

std::string helpText() {
    std::string text =
        "usage: rasconv info [--short | --json] FILE...\n"
        "       rasconv check [--json] FILE...\n"
        "       rasconv decode [options] IN.ras OUT\n"
        "       rasconv encode [options] IN OUT.ras\n"
        "       rasconv decode|encode [options] -o DIR [--parents] [--to EXT] FILE...\n"
        "       rasconv decode|encode [options] --to EXT FILE...   (each output beside its FILE)\n"
        "       rasconv decode|encode [options] < IN > OUT\n"
        "\n"
        "info   what each raster file holds: header fields in words, map, sizes\n"
        "check  read every byte as a reader would; report damage and which common\n"
        "       readers (netpbm, ImageMagick, Pillow) misread the file\n"
        "decode write OUT by its extension: .pbm .pgm .ppm .pnm .pam .png .jpg .jpeg\n"
        "       .tif .tiff; .pnm picks PBM, PGM or PPM by the image: black and white,\n"
        "       grey, or colour\n"
        "encode read PNM (P1-P6), PAM, PNG, JPEG, TIFF or a raster file; OUT ends in\n"
        "       .ras .sun .rs .im1 .im8 .im24 or .im32 (any case), or is '-'\n"
        "\n"
        "A FILE, IN or OUT of '-' is standard input or output, as are no names at\n"
        "all when standard input is not a terminal; --to EXT names the format of a\n"
        "'-' OUT (decode default: PNM).  Binary output is not written to a terminal.\n"
        "Options may come anywhere; after '--' every argument is a name.\n"
        "\n"
        "options:\n";
    constexpr size_t kHelpColumn = 24;
    constexpr size_t kLineWidth = 79;
    for (const OptionEntry& entry : kOptions) {
        std::string left = "  ";
        left += entry.letter != 0 ? std::string("-") + entry.letter + ", " : std::string("    ");
        left += std::string("--") + entry.name;
        if (entry.value != nullptr) left += std::string(" ") + entry.value;
        std::string help = entry.help;
        if (entry.commands != 0 && entry.commands != kEveryCommand) help = commandNames(entry.commands) + ": " + help;
        for (char& c : help) c = c == '\n' ? ' ' : c;
        // Words wrapped into the help column; a long option name takes a
        // line of its own.
        std::string line = left;
        if (line.size() + 1 > kHelpColumn) {
            text += line + "\n";
            line.clear();
        }
        line.resize(kHelpColumn, ' ');
        size_t at = 0;
        bool lineHasWord = false;
        while (at < help.size()) {
            const size_t space = help.find(' ', at);
            const std::string word = help.substr(at, space == std::string::npos ? std::string::npos : space - at);
            at = space == std::string::npos ? help.size() : space + 1;
            if (word.empty()) continue;
            if (lineHasWord && line.size() + 1 + word.size() > kLineWidth) {
                text += line + "\n";
                line.assign(kHelpColumn, ' ');
                lineHasWord = false;
            }
            line += (lineHasWord ? " " : "") + word;
            lineHasWord = true;
        }
        text += line + "\n";
    }
    text +=
        "\n"
        "encode --rle at 1, 24 or 32 bits, or with rows of an odd number of bytes,\n"
        "--depth 4 and --depth 32 write files that some common readers misread or\n"
        "refuse: rasconv says which on standard error when it is a terminal (or with\n"
        "--verbose); 'rasconv check' says it of any file.\n"
        "\n"
        "Exit status: 0 all converted (check: no file damaged), 1 a file failed or\n"
        "is damaged, 2 a usage error.\n";
    return text;
}

}  // namespace rasconv
