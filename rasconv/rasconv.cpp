// rasconv: Sun raster files to and from the formats people use, through the
// filter library loaded at run time.
//
//   rasconv info [--json] FILE...
//   rasconv decode IN.ras OUT            (.pbm .pgm .ppm .pnm .pam .png .jpg .tif, - = PNM on stdout)
//   rasconv encode IN OUT.ras [--rle] [--depth N] [--quantize [--dither]]
//   rasconv decode|encode -o DIR --to EXT FILE...   (batch, -j N threads)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "batch.h"
#include "memory_budget.h"
#include "stop_signals.h"
#include "console.h"
#include "decode.h"
#include "encode.h"
#include "file_kind.h"
#include "filter_library.h"
#include "check_report.h"
#include "info_text.h"
#include "peer_notes.h"
#include "raster_check.h"
#include "remap_palette.h"
#include "raster_facts.h"
#include "options.h"
#include "platform.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "row_writer.h"
#include "shell_words.h"
#include "tiff_io.h"
#include "raster_host.h"
#include "raster_input.h"
#include "raster_source.h"

#ifndef RASCONV_VERSION
#define RASCONV_VERSION "unknown"
#endif

namespace {

using namespace rasconv;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usageError(const std::string& message) {
    std::fprintf(stderr, "rasconv: %s\n(rasconv --help lists the commands and options)\n", message.c_str());
    return kExitUsage;
}

// An input's source and the reason it failed, for info and check.
struct ProbedInput {
    ProbedInput(const FilterLibrary& filter, const ImageLimits& limits) : source(filter, limits) {}
    RasterSource source;
    std::string error;
};

bool probeInput(const std::string& command, const std::string& name, ProbedInput* probed) {
    if (!openRasterInput(&probed->source, name, &probed->error)) return false;
    Failure failure;
    if (probed->source.probe(&failure)) return true;
    probed->error = notRasterWords(probed->source.path(), name, failure.words, command + " -");
    return false;
}

// A file's failure: on standard error, and with --json as an object on
// standard output too, so that a script sees every file.
void reportFailure(const Settings& options, const std::string& name, const std::string& error) {
    if (options.json) std::printf("%s\n", errorJson(name, error).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "rasconv: %s: %s\n", inputName(name).c_str(), error.c_str());
}

int runInfo(const FilterLibrary& filter, const Settings& options) {
    int status = kExitOk;
    for (const std::string& file : options.operands) {
        ProbedInput probed(filter, options.encode.limits);
        if (!probeInput(options.command, file, &probed)) {
            reportFailure(options, file, probed.error);
            status = kExitFailure;
            continue;
        }
        const std::string shown = file == "-" ? "-" : file;
        const RasterProbe& probe = probed.source.header();
        const std::string text = options.json        ? rasterInfoJson(shown, probe) + "\n"
                                 : options.shortInfo ? infoLine(shown, probe)
                                                     : infoText(shown, probe, options.verbose);
        std::fputs(text.c_str(), stdout);
    }
    return status;
}

int runCheck(const FilterLibrary& filter, const Settings& options) {
    int status = kExitOk;
    for (const std::string& file : options.operands) {
        ProbedInput probed(filter, options.encode.limits);
        std::vector<Finding> findings;
        CheckFacts facts;
        bool checked = probeInput(options.command, file, &probed);
        if (Failure failure; checked && !probed.source.check(&findings, &facts, &failure)) {
            probed.error = failure.words;
            checked = false;
        }
        if (!checked) {
            reportFailure(options, file, probed.error);
            status = kExitFailure;
            continue;
        }
        const std::vector<PeerNote> notes = peerNotes(probed.source.header(), findings, facts);
        const std::string text = options.json ? checkJson(file, findings, notes) + "\n"
                                              : checkText(file, findings, notes);
        std::fputs(text.c_str(), stdout);
        if (anyDamage(findings)) status = kExitFailure;
    }
    return status;
}

// -o DIR is made as the first output in it is written; a file of that name
// is refused before anything is converted.
bool checkOutputFolder(const std::string& folder, std::string* error) {
    const std::filesystem::path path = fsPath(folder);
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure) || !std::filesystem::exists(path, failure)) return true;
    *error = folder + ": is not a folder (-o takes the folder to write into)";
    return false;
}

int runBatchCommand(const FilterLibrary& filter, const Settings& options) {
    const bool decoding = options.command == "decode";
    OutputFormat format = OutputFormat::Pnm;
    std::string extension = options.toExtension;
    if (decoding) outputFormatForExtension(extension, &format);
    if (std::string why; decoding && !outputFormatBuilt(format, &why)) {
        std::fprintf(stderr, "rasconv: %s\n", why.c_str());
        return kExitFailure;
    }
    std::string folderError;
    if (!options.outputFolder.empty() && !checkOutputFolder(options.outputFolder, &folderError)) {
        std::fprintf(stderr, "rasconv: %s\n", folderError.c_str());
        return kExitFailure;
    }
    const BatchNaming naming{options.outputFolder, options.parents, extension};
    const std::vector<BatchJob> jobs = batchJobs(options.operands, naming, &folderError);
    if (jobs.empty()) return usageError(folderError);
    if (const std::string clashes = outputClashes(jobs, naming); !clashes.empty()) return usageError(clashes);
    // With --verbose, what the common readers make of each file written, said
    // after the progress line.
    std::mutex warningsLock;
    std::vector<std::string> warnings;
    const BatchWork work = [&](const BatchJob& job, std::string* error) {
        if (!decoding) {
            std::string warning;
            EncodeOptions encode = options.encode;
            encode.makeOutputFolders = true;
            const bool ok = encodeFile(filter, job.input, job.output, encode, error,
                                       options.verbose ? &warning : nullptr);
            if (!warning.empty()) {
                std::lock_guard<std::mutex> guard(warningsLock);
                warnings.push_back(warning);
            }
            return ok;
        }
        RasterSource input(filter, options.encode.limits);
        std::string why;
        if (!openRasterInput(&input, job.input, &why)) {
            *error = inputName(job.input) + ": " + why;
            return false;
        }
        WriteSettings write = options.write;
        write.makeOutputFolders = true;
        return decodeSource(input, job.output, format, write, error, inputName(job.input));
    };
    const unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::FILE* progress = isTerminal(stderr) ? stderr : nullptr;
    const std::vector<BatchFailure> failures = runBatch(jobs, threads, work, progress);
    std::sort(warnings.begin(), warnings.end());
    for (const std::string& warning : warnings) warn(warning);
    for (const BatchFailure& failure : failures) std::fprintf(stderr, "rasconv: %s\n", failure.message.c_str());
    if (!failures.empty()) {
        std::fprintf(stderr, "rasconv: %zu of %zu files converted, %zu failed\n", jobs.size() - failures.size(),
                     jobs.size(), failures.size());
        return kExitFailure;
    }
    return kExitOk;
}

// Why decode cannot write OUT: a format another program writes gets the
// pipe through it, the names quoted for the shell.
std::string unwrittenFormatWords(const std::string& input, const std::string& output) {
    static const char* const kOthersWrite[] = {"gif", "bmp", "webp", "tga", "ico", "jp2", "j2k", "heic",
                                               "heif", "avif", "jxl", "exr", "pdf", "ps",  "eps", "pcx",
                                               "sgi", "xbm", "xpm", "psd", "qoi", "dds", "miff"};
    std::string extension = utf8Path(fsPath(output).extension());
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* other : kOthersWrite) {
        if (extension != other) continue;
        std::string upper = extension;
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        return "rasconv does not write " + upper + " (it writes .pbm .pgm .ppm .pnm .pam .png .jpg .tif): convert "
               "it on the way: rasconv decode " + shellWord(input) + " - | convert - " + shellWord(output);
    }
    return "cannot tell the output format of " + output +
           " (use .pbm .pgm .ppm .pnm .pam .png .jpg .tif, or - for PNM on standard output)";
}

int runSingle(const FilterLibrary& filter, const Settings& options) {
    const std::string& input = options.operands[0];
    const std::string& output = options.operands[1];
    std::string error;
    bool ok;
    if (options.command == "decode") {
        OutputFormat format;
        const bool named = output == "-" && !options.toExtension.empty()
                               ? outputFormatForExtension(options.toExtension, &format)
                               : outputFormatForPath(output, &format);
        if (!named) return usageError(unwrittenFormatWords(input, output));
        RasterSource source(filter, options.encode.limits);
        ok = openRasterInput(&source, input, &error);
        if (!ok) error = inputName(input) + ": " + error;
        else ok = decodeSource(source, output, format, options.write, &error, inputName(input));
    } else {
        std::string warning;
        ok = encodeFile(filter, input, output, options.encode, &error, &warning);
        if (ok && !warning.empty() && (options.verbose || isTerminal(stderr))) {
            warn(warning);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "rasconv: %s\n", error.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int run(const std::vector<std::string>& args) {
    Settings options;
    std::string message;
    switch (parseCommandLine(args, &options, &message)) {
    case ParseOutcome::Help: std::fputs(helpText().c_str(), stdout); return kExitOk;
    case ParseOutcome::Version:
        std::printf("rasconv %s (PNG %s, JPEG %s, TIFF %s)\n", RASCONV_VERSION, pngSupported() ? "yes" : "no",
                    jpegSupported() ? "yes" : "no", tiffSupported() ? "yes" : "no");
        return kExitOk;
    case ParseOutcome::UsageError: return usageError(message);
    case ParseOutcome::Run: break;
    }
    setQuietWarnings(options.quiet);
    if (options.fromStandardInput && isTerminal(stdin)) {
        return usageError(options.command + " takes IN and OUT, or reads standard input when it is not a terminal "
                          "(rasconv " + options.command + " < IN > OUT)");
    }
    const bool converting = (options.commandBit & (kDecode | kEncode)) != 0;
    if (converting && !options.manyFiles && options.operands[1] == "-" && isTerminal(stdout)) {
        return usageError(options.command + " writes a binary image, and standard output is a terminal: "
                          "redirect it (> OUT) or name OUT");
    }
    FilterLibrary filter;
    std::string error;
    const bool opened = options.filterPath.empty() ? openDefaultFilterLibrary(&filter, &error)
                                                   : openFilterLibrary(options.filterPath, &filter, &error);
    if (!opened) {
        std::fprintf(stderr, "rasconv: %s\n(%s)\n", error.c_str(),
                     options.filterPath.empty() ? "give the filter's path with --filter PATH"
                                                : "give --filter the path of the filter library");
        return kExitFailure;
    }
    if (!options.remapPath.empty()) {
        auto palette = std::make_shared<QuantPalette>();
        if (!readRemapPalette(filter, options.remapPath, options.encode.limits, palette.get(), &error)) {
            std::fprintf(stderr, "rasconv: --remap %s: %s\n", inputName(options.remapPath).c_str(), error.c_str());
            closeFilterLibrary(&filter);
            return kExitFailure;
        }
        options.encode.remap = std::move(palette);
    }
    // --max-bytes bounds the whole run, every job at once, not each file.
    MemoryBudget budget;
    budget.total = options.has("max-bytes") ? options.encode.limits.maxBytes : defaultBudget(options.encode.limits);
    options.encode.budget = &budget;
    options.write.budget = &budget;
    int status;
    if (options.command == "info") status = runInfo(filter, options);
    else if (options.command == "check") status = runCheck(filter, options);
    else if (options.manyFiles) status = runBatchCommand(filter, options);
    else status = runSingle(filter, options);
    closeFilterLibrary(&filter);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A batch's jobs free and ask again for buffers of the same few sizes:
    // kept in each thread's heap rather than unmapped and mapped again, their
    // pages are not faulted in and cleared once per file.  At most 8 MiB
    // stays free at the top of a heap; whole images are still mapped.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    // Before anything is opened: a closed standard stream's number is never
    // given to an input or a spool.
    holdClosedStandardStreams();
    // Every platform writes the same bytes: no line-end translation on Windows.
    setBinaryMode(stdout);
    setBinaryMode(stderr);
    installStopHandlers();
    int status;
    try {
        status = run(utf8Arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        // Whatever was being made is given up; the exit handler removes its
        // temporary files.
        std::fprintf(stderr, "rasconv: out of memory\n");
        return kExitFailure;
    } catch (const std::length_error&) {
        // A size past what a vector can hold: memory that cannot be had.
        std::fprintf(stderr, "rasconv: out of memory\n");
        return kExitFailure;
    }
    // Output that could not be written is one failure, said once, however
    // much of it there was; a failure already reported says it.
    errno = 0;
    if (status == kExitOk && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        std::fprintf(stderr, "rasconv: cannot write to standard output: %s\n",
                     systemMessage(errno != 0 ? errno : EIO).c_str());
        return kExitFailure;
    }
    return status;
}
