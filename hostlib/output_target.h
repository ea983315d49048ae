// Where a save's bytes go, and how they come to replace OUT: the one place
// that decides what happens to the file a person names as the output.
//
//   - OUT that is a regular file, or no file yet: the bytes go to a private
//     temporary file beside it, which is flushed to the disk, given OUT's
//     permission bits (and owner and group, where the process may set them),
//     renamed over OUT only when complete, and the folder flushed after.
//   - OUT that is a link: the same, for the file the link points at; the
//     link stays.  A link in a sticky folder that others may write (/tmp) is
//     followed only when this user or the folder's owner owns it, as the
//     kernel's protected_symlinks rule has it: any other was planted there.
//   - OUT that is a device, a FIFO or a terminal: written straight, with no
//     temporary file and no rename; a failed write is an error.
//   - OUT that is read-only (no write permission for this user, or no write
//     bit at all, which root would otherwise pass): refused, left alone.
//
// Until commitOutputTarget, nothing at OUT has changed.
#ifndef RASHOST_OUTPUT_TARGET_H
#define RASHOST_OUTPUT_TARGET_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "temporary_files.h"

namespace rashost {

enum class OutputKind {
    File,    // a regular file, replaced through a temporary file beside it
    Stream,  // a device, FIFO or terminal, written straight
};

struct OutputTarget {
    std::string shown;      // OUT as given, for messages
    std::string finalPath;  // where the bytes end: OUT, or the file a link at OUT points at
    OutputKind kind = OutputKind::File;
    bool replacing = false;  // a file is there now
    uint32_t mode = 0;       // the permission bits the result gets
    int64_t owner = -1;      // of the file replaced, -1 when none
    int64_t group = -1;
    // Flush to the disk before the rename and the folder after it, so that
    // a power cut leaves the old file or the new one, never an empty one.
    bool durable = true;
    // The writer opens the temporary file by its name (the filter's save),
    // so it gets one from the start; other writers get a file with no name
    // until the commit, which nothing can leave behind.
    bool writtenByName = false;
    TemporaryFile temporary;
    std::FILE* stream = nullptr;  // OutputKind::Stream, once opened
};

// Looks at OUT and says where its bytes will go; nothing is made yet.  Refuses
// a folder and a read-only file.  error is a whole message naming OUT.
bool planOutputTarget(const std::string& out, OutputTarget* target, std::string* error);

// Opens what the bytes are written to: the temporary file (File), or OUT
// itself (Stream; this may wait for a reader of a FIFO).
bool openOutputTarget(OutputTarget* target, std::string* error);

// A private temporary file in the system's temporary folder, for a writer
// that needs a regular file by name (the filter's save) when OUT is a stream.
bool openStagingFile(OutputTarget* target, std::string* error);

// File: flushes, sets the mode, renames over the final file, flushes the
// folder.  Stream: flushes; a staging file made by openStagingFile is copied
// to OUT first.  On failure OUT is as it was and the temporary file is gone.
bool commitOutputTarget(OutputTarget* target, std::string* error);

// Removes the temporary file, if any; leaves OUT as it was.
void abandonOutputTarget(OutputTarget* target);

// Refuses, before anything is read, an OUT that is the same file as IN,
// however the two are spelled (links, "..", hard links), "-" being the
// standard stream.  error is a whole message.
bool refuseSameFile(const std::string& input, const std::string& output, std::string* error);

}  // namespace rashost

#endif  // RASHOST_OUTPUT_TARGET_H
