// An output file written through a large buffer to a temporary file beside
// its final name, renamed into place only when the whole file is good, so a
// failed conversion never leaves a partial OUT behind or clobbers an old one.
// The name "-" stands for standard output, written straight through.
#ifndef REFHOST_OUTPUT_FILE_H
#define REFHOST_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace refhost {

inline constexpr size_t kOutputBufferSize = 128 << 10;

struct OutputFile {
    std::FILE* file = nullptr;
    std::string finalPath;
    std::string tempPath;  // empty for standard output
    std::vector<uint8_t> buffer;
    size_t used = 0;
    int error = 0;  // errno of the first failed write
};

// A fresh name in the folder of path, unlikely to be taken and hidden from
// directory listings on POSIX.
std::string temporaryPathBeside(const std::string& path);

// Why a new file cannot be created at path, found by trying: "Permission
// denied".  Empty when it can be; the trial file is removed, so path must be
// a name nothing else uses (a temporaryPathBeside name).
std::string creationFailure(const std::string& path);

bool openOutput(OutputFile* out, const std::string& path, std::string* error);
// Sizes the buffer for an output of about expectedBytes (at most
// kOutputBufferSize), before anything is written; without it the first write
// makes it kOutputBufferSize.  The buffer is cleared when made, so a small
// file's conversion then clears no more memory than it writes.
void fitOutputBuffer(OutputFile* out, size_t expectedBytes);
bool writeOutput(OutputFile* out, const void* data, size_t count);
// Room for count bytes in the buffer, however many, so a row can be made in
// place rather than made and copied; null after a failed write.
// outputWritten then counts the bytes made.
uint8_t* outputSpace(OutputFile* out, size_t count);
void outputWritten(OutputFile* out, size_t count);
// Flushes, closes and renames into place; error says what failed.
bool commitOutput(OutputFile* out, std::string* error);
// Closes and removes the temporary file.
void abandonOutput(OutputFile* out);

}  // namespace refhost

#endif  // REFHOST_OUTPUT_FILE_H
