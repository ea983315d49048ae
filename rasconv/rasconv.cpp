// rasconv: Sun raster files to and from the formats people use, through the
// filter library loaded at run time.
//
//   rasconv info [--json] FILE...
//   rasconv decode IN.ras OUT            (.pbm .pgm .ppm .pnm .pam .png, - = PNM on stdout)
//   rasconv encode IN OUT.ras [--rle] [--depth N] [--quantize [--dither]]
//   rasconv decode|encode -o DIR --to EXT FILE...   (batch, -j N threads)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "decode.h"
#include "encode.h"
#include "filter_library.h"
#include "info.h"
#include "platform.h"
#include "png_io.h"
#include "raster_host.h"

#ifndef RASCONV_VERSION
#define RASCONV_VERSION "unknown"
#endif

namespace {

using namespace refhost;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: rasconv info [--json] FILE...\n"
    "       rasconv decode [options] IN.ras OUT\n"
    "       rasconv encode [options] IN OUT.ras\n"
    "       rasconv decode|encode [options] -o DIR --to EXT FILE...\n"
    "\n"
    "decode writes OUT by its extension: .pbm .pgm .ppm .pnm .pam .png;\n"
    "  OUT '-' writes PNM to standard output.  .pnm and - pick PBM, PGM or PPM\n"
    "  by the image: black and white, grey, or colour.\n"
    "encode reads PNM (P1-P6), PAM or PNG; IN '-' reads PNM from standard input.\n"
    "\n"
    "options:\n"
    "  --rle              encode: write byte-run encoded pixel data (raster type 2)\n"
    "  --depth N          encode: 1, 4, 8, 24 or 32 bits per pixel (default: the\n"
    "                     image's natural depth: 1 bilevel, 8 grey or up to 256\n"
    "                     colours, else 24)\n"
    "  --quantize         encode: reduce the colours to fit --depth instead of refusing\n"
    "                     (a palette chosen for the image; 1 bit: split at half brightness)\n"
    "  --dither           encode: with --quantize, diffuse the error (Floyd-Steinberg)\n"
    "  -o DIR             batch: write each FILE's output into DIR\n"
    "  --to EXT           batch: output extension (decode: pbm pgm ppm pnm pam png;\n"
    "                     encode: ras)\n"
    "  -j N, --jobs N     batch: convert N files at once (default: one per core)\n"
    "  --max-pixels N     refuse images of more than N pixels (default 268435456)\n"
    "  --max-bytes N      refuse images that decode to more than N bytes\n"
    "                     (default 1073741824); N may end in K, M or G\n"
    "  --json             info: one JSON object per file\n"
    "  --filter PATH      the filter library to load (default: beside rasconv,\n"
    "                     then in ../lib)\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 all converted, 1 a file failed, 2 a usage error.\n";

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string filterPath;
    std::string outputFolder;
    std::string toExtension;
    bool json = false;
    unsigned jobs = 0;
    EncodeOptions encode;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n(rasconv --help lists the commands and options)\n", message.c_str());
    return kExitUsage;
}

// A count with an optional K, M or G suffix (powers of 1024).
bool parseCount(const std::string& text, uint64_t* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    uint64_t scale = 1;
    const std::string suffix = end;
    if (suffix == "K" || suffix == "k") scale = 1ULL << 10;
    else if (suffix == "M" || suffix == "m") scale = 1ULL << 20;
    else if (suffix == "G" || suffix == "g") scale = 1ULL << 30;
    else if (!suffix.empty()) return false;
    if (number > UINT64_MAX / scale) return false;
    *value = number * scale;
    return true;
}

// Returns kExitOk, or the exit status when parsing ends the run.
int parseArguments(const std::vector<std::string>& args, Options* options) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (arg == "--version") {
            std::printf("rasconv %s (%s)\n", RASCONV_VERSION, pngSupported() ? "with PNG" : "without PNG");
            return -1;
        }
        if (arg == "--json") {
            options->json = true;
        } else if (arg == "--rle") {
            options->encode.byteRuns = true;
        } else if (arg == "--quantize") {
            options->encode.quantize = true;
        } else if (arg == "--dither") {
            options->encode.dither = true;
        } else if (arg == "--depth") {
            if (!value(&text) || (text != "1" && text != "4" && text != "8" && text != "24" && text != "32")) {
                return usageError("--depth takes 1, 4, 8, 24 or 32");
            }
            options->encode.depth = std::atoi(text.c_str());
        } else if (arg == "--filter") {
            if (!value(&options->filterPath)) return usageError("--filter needs a path");
        } else if (arg == "-o") {
            if (!value(&options->outputFolder)) return usageError("-o needs a folder");
        } else if (arg == "--to") {
            if (!value(&options->toExtension)) return usageError("--to needs an extension");
        } else if (arg == "-j" || arg == "--jobs") {
            uint64_t jobs = 0;
            if (!value(&text) || !parseCount(text, &jobs) || jobs == 0 || jobs > 1024) {
                return usageError(arg + " takes a number of threads from 1 to 1024");
            }
            options->jobs = static_cast<unsigned>(jobs);
        } else if (arg == "--max-pixels") {
            if (!value(&text) || !parseCount(text, &options->encode.limits.maxPixels)) {
                return usageError("--max-pixels takes a count");
            }
        } else if (arg == "--max-bytes") {
            if (!value(&text) || !parseCount(text, &options->encode.limits.maxBytes)) {
                return usageError("--max-bytes takes a count");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (options->command.empty()) {
            options->command = arg;
        } else {
            options->files.push_back(arg);
        }
    }
    return kExitOk;
}

int runInfo(const FilterLibrary& filter, const Options& options) {
    int status = kExitOk;
    for (const std::string& file : options.files) {
        RasterProbe probe;
        std::string error;
        if (!probeRaster(filter, file, &probe, &error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "rasconv: %s: %s\n", file.c_str(), error.c_str());
            status = kExitFailure;
            continue;
        }
        const std::string text = options.json ? infoJson(file, probe.info) : infoText(file, probe.info);
        std::fputs(text.c_str(), stdout);
    }
    return status;
}

int runBatchCommand(const FilterLibrary& filter, const Options& options) {
    const bool decoding = options.command == "decode";
    OutputFormat format = OutputFormat::Pnm;
    std::string extension = options.toExtension;
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (decoding && !outputFormatForExtension(extension, &format)) {
        return usageError("decode --to takes pbm, pgm, ppm, pnm, pam or png");
    }
    if (decoding && format == OutputFormat::Png && !pngSupported()) {
        std::fprintf(stderr, "rasconv: PNG support not built (this rasconv was built without libpng)\n");
        return kExitFailure;
    }
    if (!decoding && extension.empty()) extension = "ras";
    if (!decoding && extension != "ras") return usageError("encode --to takes ras");
    std::error_code ignored;
    if (!std::filesystem::is_directory(fsPath(options.outputFolder), ignored)) {
        std::fprintf(stderr, "rasconv: %s: no such folder\n", options.outputFolder.c_str());
        return kExitFailure;
    }
    const std::vector<BatchJob> jobs = batchJobs(options.files, options.outputFolder, extension);
    const BatchWork work = [&](const BatchJob& job, std::string* error) {
        return decoding ? decodeFile(filter, job.input, job.output, format, options.encode.limits, error)
                        : encodeFile(filter, job.input, job.output, options.encode, error);
    };
    const unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::FILE* progress = isTerminal(stderr) ? stderr : nullptr;
    const std::vector<BatchFailure> failures = runBatch(jobs, threads, work, progress);
    for (const BatchFailure& failure : failures) std::fprintf(stderr, "rasconv: %s\n", failure.message.c_str());
    if (!failures.empty()) {
        std::fprintf(stderr, "rasconv: %zu of %zu files failed\n", failures.size(), jobs.size());
        return kExitFailure;
    }
    return kExitOk;
}

int runSingle(const FilterLibrary& filter, const Options& options) {
    const std::string& input = options.files[0];
    const std::string& output = options.files[1];
    std::string error;
    bool ok;
    if (options.command == "decode") {
        OutputFormat format;
        if (!outputFormatForPath(output, &format)) {
            return usageError("cannot tell the output format of " + output +
                              " (use .pbm .pgm .ppm .pnm .pam .png, or - for PNM on standard output)");
        }
        ok = decodeFile(filter, input, output, format, options.encode.limits, &error);
    } else {
        if (output == "-") return usageError("encode writes a file, not standard output");
        ok = encodeFile(filter, input, output, options.encode, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "rasconv: %s\n", error.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int run(const std::vector<std::string>& args) {
    Options options;
    if (const int parsed = parseArguments(args, &options); parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    if (options.command.empty()) return usageError("no command given (info, decode or encode)");
    const bool batch = !options.outputFolder.empty() || !options.toExtension.empty();
    if (options.command == "info") {
        if (options.files.empty()) return usageError("info needs at least one FILE");
        if (batch) return usageError("info takes no -o or --to");
    } else if (options.command == "decode" || options.command == "encode") {
        if (batch) {
            if (options.outputFolder.empty() || (options.command == "decode" && options.toExtension.empty())) {
                return usageError(options.command + " in batch needs -o DIR" +
                                  (options.command == "decode" ? " and --to EXT" : ""));
            }
            if (options.files.empty()) return usageError(options.command + " -o DIR needs at least one FILE");
        } else if (options.files.size() != 2) {
            return usageError(options.command + " takes IN and OUT (or -o DIR --to EXT FILE... for many files)");
        }
    } else {
        return usageError("unknown command " + options.command + " (info, decode or encode)");
    }

    FilterLibrary filter;
    std::string error;
    const bool opened = options.filterPath.empty() ? openDefaultFilterLibrary(&filter, &error)
                                                   : openFilterLibrary(options.filterPath, &filter, &error);
    if (!opened) {
        std::fprintf(stderr, "rasconv: %s\n", error.c_str());
        return kExitFailure;
    }
    int status;
    if (options.command == "info") status = runInfo(filter, options);
    else if (batch) status = runBatchCommand(filter, options);
    else status = runSingle(filter, options);
    closeFilterLibrary(&filter);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Every platform writes the same bytes: no line-end translation on Windows.
    setBinaryMode(stdout);
    setBinaryMode(stderr);
    return run(utf8Arguments(argc, argv));
}
