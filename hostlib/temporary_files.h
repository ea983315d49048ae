// Private temporary files: made exclusively, under a name nobody can guess,
// readable and writable by this user only, never through a link, and listed
// so that whatever is left of them goes when the process exits or is stopped.
//
// Every front end makes its temporary files here: the output of a save before
// it replaces its final name, and standard input spooled to a file.  The list
// is the process's own: a child made by fork does not remove its parent's.
#ifndef RASHOST_TEMPORARY_FILES_H
#define RASHOST_TEMPORARY_FILES_H

#include <cstdio>
#include <string>

namespace rashost {

struct TemporaryFile {
    std::string path;           // UTF-8; for an unnamed file, a name that reaches it (or empty)
    std::FILE* file = nullptr;  // open for reading and writing, binary, not inherited by children
    // No folder lists the file: it goes with its last descriptor, so nothing
    // of it outlives the process, however that ends (even SIGKILL).
    bool unnamed = false;
};

// Makes a new, empty file in folder (empty: the system's temporary folder)
// named ".<stem>.<16 random hex digits>.tmp", stem cut to a length every file
// system takes.  POSIX: O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode 0600;
// Windows: CREATE_NEW, shared for deletion so that the file can be removed
// while something else holds it open.  The file is listed for removal before
// this returns.  error says what failed, naming the folder ("cannot make a
// temporary file in /tmp: No space left on device").
bool createTemporaryFile(const std::string& folder, const std::string& stem, TemporaryFile* temporary,
                         std::string* error);

// Makes a file in folder (empty: the system's temporary folder) that has no
// name until nameTemporaryFile gives it one: Linux's O_TMPFILE, where the file
// system has it.  Elsewhere, and on file systems without it, the same as
// createTemporaryFile.  path is empty for an unnamed file.
bool createUnnamedFile(const std::string& folder, const std::string& stem, TemporaryFile* temporary,
                       std::string* error);

// A file for bytes read from a stream, which a reader opens by path: unnamed
// where the system allows, with path a name that reaches it for reading
// (/proc/self/fd/N), else a listed temporary file as createTemporaryFile
// makes, in the system's temporary folder.
bool createSpoolFile(const std::string& stem, TemporaryFile* temporary, std::string* error);

// Gives the file made by createTemporaryFile or createUnnamedFile the name
// finalPath, replacing whatever file is there, in one step for anyone who
// looks; the file is closed and off the list after.  On failure the file
// stays as it was and error is the system's reason.
bool nameTemporaryFile(TemporaryFile* temporary, const std::string& finalPath, std::string* error);

// Closes the file if it is open, removes it and takes it off the list.
void removeTemporaryFile(TemporaryFile* temporary);

// Takes the file off the list without removing it: it has been renamed to its
// final name, or is otherwise in use for good.  Closes it if it is open.
void keepTemporaryFile(TemporaryFile* temporary);

// Removes every file still listed, and refuses to make new ones from then on:
// for a handler about to end the process (Ctrl+C, SIGTERM).  Callable from
// any thread; not from an asynchronous signal handler (it takes a lock), so a
// POSIX front end waits for its stop signals on a thread of its own.
void removeAllTemporaryFiles();

// Runs prepare once, just before the process's first temporary file is made
// (under the list's lock, so before any file exists for a stop to remove): a
// front end starts what removes its files on a stop signal there, and a run
// that makes no temporary file needs none of it.  Set it before any thread
// may make a file.
void beforeFirstTemporaryFile(void (*prepare)());

// The system's folder for temporary files (TMPDIR, else /tmp; GetTempPath on
// Windows), UTF-8.
std::string systemTemporaryFolder();

}  // namespace rashost

#endif  // RASHOST_TEMPORARY_FILES_H
