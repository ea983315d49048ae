// An output file written through a large buffer, to where its target says
// (output_target.h): a private temporary file that replaces OUT only when the
// whole file is good, or a device written straight.  The name "-" stands for
// standard output, written straight through.
#ifndef RASHOST_OUTPUT_FILE_H
#define RASHOST_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output_target.h"

namespace rashost {

inline constexpr size_t kOutputBufferSize = 128 << 10;

struct OutputFile {
    std::FILE* file = nullptr;
    std::string finalPath;  // OUT as given
    bool standardOutput = false;
    OutputTarget target;
    std::vector<uint8_t> buffer;
    size_t used = 0;
    int error = 0;  // errno of the first failed write
};

bool openOutput(OutputFile* out, const std::string& path, std::string* error);
// Sizes the buffer for an output of about expectedBytes (at most
// kOutputBufferSize), before anything is written; without it the first write
// makes it kOutputBufferSize.  The buffer is cleared when made, so a small
// file's conversion then clears no more memory than it writes.
void fitOutputBuffer(OutputFile* out, size_t expectedBytes);
bool writeOutput(OutputFile* out, const void* data, size_t count);
// Writes the whole of file, from its start, to out: what a writer that must
// seek made in a temporary file of its own, for an OUT that cannot seek.
bool writeOutputFrom(OutputFile* out, std::FILE* file);
// Room for count bytes in the buffer, however many, so a row can be made in
// place rather than made and copied; null after a failed write.
// outputWritten then counts the bytes made.
uint8_t* outputSpace(OutputFile* out, size_t count);
void outputWritten(OutputFile* out, size_t count);
// Flushes and puts the file in place (output_target.h); error says what
// failed, and OUT is then as it was.
bool commitOutput(OutputFile* out, std::string* error);
// Closes and removes the temporary file; OUT is as it was.
void abandonOutput(OutputFile* out);

}  // namespace rashost

#endif  // RASHOST_OUTPUT_FILE_H
