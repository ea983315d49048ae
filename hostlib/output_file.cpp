#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace rashost {

namespace {

// Once error is set nothing more is written, so the errno kept is the first. EIO stands in for an
// errno of zero, which here would mean success.
bool flushBuffer(OutputFile* out) {
    if (out->used == 0 || out->error != 0) return out->error == 0;
    if (std::fwrite(out->buffer.data(), 1, out->used, out->file) != out->used) {
        out->error = errno != 0 ? errno : EIO;
    }
    out->used = 0;
    return out->error == 0;
}

}  // namespace

bool openOutput(OutputFile* out, const std::string& path, std::string* error) {
    out->finalPath = path;
    out->used = 0;
    out->error = 0;
    out->buffer.clear();
    out->standardOutput = path == "-";
    if (out->standardOutput) {
        out->file = stdout;
        setBinaryMode(stdout);
        return true;
    }
    if (!planOutputTarget(path, &out->target, error) || !openOutputTarget(&out->target, error)) return false;
    out->file = out->target.kind == OutputKind::Stream ? out->target.stream : out->target.temporary.file;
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
        // The buffer is empty now, so a block that would fill it can go straight out in order.
        // With 131000 of 131072 bytes used, 100 more are copied to the start after the flush.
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

// count is not checked: it must not exceed the room outputSpace was last asked for.
void outputWritten(OutputFile* out, size_t count) { out->used += count; }

bool writeOutputFrom(OutputFile* out, std::FILE* file) {
    std::rewind(file);
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (!writeOutput(out, buffer, got)) return false;
    }
    return std::ferror(file) == 0;
}

bool commitOutput(OutputFile* out, std::string* error) {
    flushBuffer(out);
    if (out->standardOutput) {
        if (std::fflush(out->file) != 0 && out->error == 0) out->error = errno != 0 ? errno : EIO;
        out->file = nullptr;
        if (out->error != 0) {
            *error = "cannot write to standard output: " + systemMessage(out->error);
            return false;
        }
        return true;
    }
    // The target owns this stream and closes it on commit or abandon, so only the pointer is
    // dropped.
    out->file = nullptr;
    if (out->error != 0) {
        *error = "cannot write " + out->finalPath + ": " + systemMessage(out->error);
        abandonOutputTarget(&out->target);
        return false;
    }
    return commitOutputTarget(&out->target, error);
}

void abandonOutput(OutputFile* out) {
    out->file = nullptr;
    if (!out->standardOutput) abandonOutputTarget(&out->target);
}

}  // namespace rashost
