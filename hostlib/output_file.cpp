#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace refhost {

namespace {

bool flushBuffer(OutputFile* out) {
    if (out->used == 0 || out->error != 0) return out->error == 0;
    if (std::fwrite(out->buffer.data(), 1, out->used, out->file) != out->used) {
        out->error = errno != 0 ? errno : EIO;
    }
    out->used = 0;
    return out->error == 0;
}

}  // namespace

std::string temporaryPathBeside(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    const std::filesystem::path target = fsPath(path);
    // Built piece by piece: the one-expression form trips a false -Wrestrict
    // in GCC 12 at -O3.
    std::string name = ".";
    name += utf8Path(target.filename());
    name += '.';
    name += std::to_string(processId());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += ".tmp";
    return utf8Path(target.parent_path() / fsPath(name));
}

std::string creationFailure(const std::string& path) {
    errno = 0;
    std::FILE* trial = openFile(path, "wb");
    if (trial == nullptr) return systemMessage(errno != 0 ? errno : EACCES);
    std::fclose(trial);
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
    return std::string();
}

bool openOutput(OutputFile* out, const std::string& path, std::string* error) {
    out->finalPath = path;
    out->used = 0;
    out->error = 0;
    out->buffer.clear();
    if (path == "-") {
        out->file = stdout;
        out->tempPath.clear();
        setBinaryMode(stdout);
        return true;
    }
    out->tempPath = temporaryPathBeside(path);
    errno = 0;
    out->file = openFile(out->tempPath, "wb");
    if (out->file == nullptr) {
        *error = "cannot create " + path + ": " + systemMessage(errno != 0 ? errno : EACCES);
        return false;
    }
    // Our own buffer does the batching; a second one would only copy.
    std::setvbuf(out->file, nullptr, _IONBF, 0);
    return true;
}

void fitOutputBuffer(OutputFile* out, size_t expectedBytes) {
    if (out->used == 0) out->buffer.resize(std::min(std::max<size_t>(expectedBytes, 1), kOutputBufferSize));
}

bool writeOutput(OutputFile* out, const void* data, size_t count) {
    if (out->buffer.empty()) out->buffer.resize(kOutputBufferSize);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (out->used + count > out->buffer.size()) {
        if (!flushBuffer(out)) return false;
        if (count >= out->buffer.size()) {
            if (std::fwrite(bytes, 1, count, out->file) != count) out->error = errno != 0 ? errno : EIO;
            return out->error == 0;
        }
    }
    std::memcpy(out->buffer.data() + out->used, bytes, count);
    out->used += count;
    return out->error == 0;
}

uint8_t* outputSpace(OutputFile* out, size_t count) {
    if (out->buffer.empty()) out->buffer.resize(kOutputBufferSize);
    if (out->used + count > out->buffer.size() && !flushBuffer(out)) return nullptr;
    // A row wider than the buffer (fitted to a small file, or wider than
    // kOutputBufferSize): the buffer, empty now, grows to hold it.
    if (count > out->buffer.size()) out->buffer.resize(count);
    return out->error == 0 ? out->buffer.data() + out->used : nullptr;
}

void outputWritten(OutputFile* out, size_t count) { out->used += count; }

bool commitOutput(OutputFile* out, std::string* error) {
    flushBuffer(out);
    if (out->tempPath.empty()) {
        if (std::fflush(out->file) != 0 && out->error == 0) out->error = errno != 0 ? errno : EIO;
        out->file = nullptr;
        if (out->error != 0) {
            *error = "cannot write to standard output: " + systemMessage(out->error);
            return false;
        }
        return true;
    }
    if (std::fclose(out->file) != 0 && out->error == 0) out->error = errno != 0 ? errno : EIO;
    out->file = nullptr;
    if (out->error != 0) {
        *error = "cannot write " + out->finalPath + ": " + systemMessage(out->error);
        abandonOutput(out);
        return false;
    }
    std::string why;
    if (!replaceFile(out->tempPath, out->finalPath, &why)) {
        *error = "cannot create " + out->finalPath + ": " + why;
        abandonOutput(out);
        return false;
    }
    out->tempPath.clear();
    return true;
}

void abandonOutput(OutputFile* out) {
    if (out->file != nullptr && out->file != stdout) std::fclose(out->file);
    out->file = nullptr;
    if (!out->tempPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(out->tempPath), ignored);
        out->tempPath.clear();
    }
}

}  // namespace refhost
