#include "jpeg_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"

namespace rasconv {
using namespace rashost;

namespace {

// A Huffman table as the decoding procedure of the JPEG standard keeps it:
// for each code length, the largest code and where its values start.
struct Huffman {
    bool defined = false;
    int32_t maxCode[17];
    int32_t minCode[17];
    int32_t valuePointer[17];
    uint8_t values[256];
};

bool defineHuffman(const uint8_t* counts, const uint8_t* values, size_t total, Huffman* table) {
    if (total > 256) return false;
    int32_t code = 0, at = 0;
    for (int length = 1; length <= 16; ++length) {
        const int32_t n = counts[length - 1];
        table->valuePointer[length] = at;
        table->minCode[length] = code;
        table->maxCode[length] = n > 0 ? code + n - 1 : -1;
        code = (code + n) << 1;
        at += n;
    }
    std::memcpy(table->values, values, total);
    table->defined = true;
    return true;
}

struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    uint32_t widthInBlocks = 0;
    uint32_t heightInBlocks = 0;
    uint32_t rowsWithData = 0;  // of the scan that held it
    bool scanned = false;
};

// Bits of entropy-coded data, most significant first, 0xFF 0x00 read as
// 0xFF; a marker (0xFF then anything else) or the end of the file is where
// the data runs out.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size, size_t at) : data_(data), size_(size), at_(at) {}
    // 0 or 1; -1 when the data has run out.
    int bit() {
        if (count_ == 0 && !fill()) return -1;
        --count_;
        return (byte_ >> count_) & 1;
    }
    bool skip(int n) {
        for (int i = 0; i < n; ++i) {
            if (bit() < 0) return false;
        }
        return true;
    }
    // At a restart interval's end: the rest of the byte is padding, then
    // a restart marker (after any fill bytes).
    bool restart() {
        count_ = 0;
        while (at_ + 1 < size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) ++at_;
        if (at_ + 1 >= size_ || data_[at_] != 0xFF || data_[at_ + 1] < 0xD0 || data_[at_ + 1] > 0xD7) return false;
        at_ += 2;
        return true;
    }
    size_t at() const { return at_; }

private:
    bool fill() {
        if (at_ >= size_) return false;
        const uint8_t b = data_[at_];
        if (b == 0xFF) {
            if (at_ + 1 >= size_ || data_[at_ + 1] != 0x00) return false;
            at_ += 2;
        } else {
            at_ += 1;
        }
        byte_ = b;
        count_ = 8;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_;
    uint32_t byte_ = 0;
    int count_ = 0;
};

// A value of the table; -1 when the data ran out, -2 for a code the table
// does not have.
int decode(BitReader* bits, const Huffman& table) {
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int bit = bits->bit();
        if (bit < 0) return -1;
        code = (code << 1) | bit;
        if (table.maxCode[length] >= 0 && code <= table.maxCode[length]) {
            const int32_t index = table.valuePointer[length] + code - table.minCode[length];
            return index >= 0 && index < 256 ? table.values[index] : -2;
        }
    }
    return -2;
}

enum class BlockEnd { Whole, RanOut, Damaged };

// One block's DC difference and AC coefficients, skipped.
BlockEnd skipBlock(BitReader* bits, const Huffman& dc, const Huffman& ac) {
    int s = decode(bits, dc);
    if (s < 0) return s == -1 ? BlockEnd::RanOut : BlockEnd::Damaged;
    if (!bits->skip(s & 15)) return BlockEnd::RanOut;
    for (int k = 1; k < 64;) {
        const int rs = decode(bits, ac);
        if (rs < 0) return rs == -1 ? BlockEnd::RanOut : BlockEnd::Damaged;
        const int run = rs >> 4;
        s = rs & 15;
        if (s == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            continue;
        }
        k += run + 1;
        if (!bits->skip(s)) return BlockEnd::RanOut;
    }
    return BlockEnd::Whole;
}

struct ScanPart {
    int component;  // index into the frame's components
    int dc;
    int ac;
};

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Component> components;
    int maxH = 1;
    int maxV = 1;
};

// Walks one sequential scan's MCUs; sets the rows each of its components
// has data for.  Returns false when the data is damaged rather than short.
bool walkScan(const uint8_t* data, size_t size, size_t at, const Frame& frame, const std::vector<ScanPart>& parts,
              const Huffman* dcTables, const Huffman* acTables, uint32_t restartInterval,
              std::vector<Component>* components) {
    const bool interleaved = parts.size() > 1;
    const Component& first = frame.components[static_cast<size_t>(parts[0].component)];
    const uint32_t mcuWidth = 8u * static_cast<uint32_t>(frame.maxH);
    const uint32_t mcuHeight = 8u * static_cast<uint32_t>(frame.maxV);
    const uint64_t perLine = interleaved ? (frame.width + mcuWidth - 1) / mcuWidth : first.widthInBlocks;
    const uint64_t lines = interleaved ? (frame.height + mcuHeight - 1) / mcuHeight : first.heightInBlocks;
    // Image rows an MCU row covers.
    const uint64_t rowsPerLine = interleaved ? mcuHeight : mcuHeight / static_cast<uint32_t>(first.v);
    const uint64_t total = perLine * lines;
    BitReader bits(data, size, at);
    uint64_t done = 0;
    bool damaged = false;
    while (done < total) {
        if (restartInterval != 0 && done != 0 && done % restartInterval == 0 && !bits.restart()) break;
        BlockEnd end = BlockEnd::Whole;
        for (const ScanPart& part : parts) {
            const Component& c = frame.components[static_cast<size_t>(part.component)];
            const int blocks = interleaved ? c.h * c.v : 1;
            for (int b = 0; b < blocks && end == BlockEnd::Whole; ++b) {
                end = skipBlock(&bits, dcTables[part.dc], acTables[part.ac]);
            }
            if (end != BlockEnd::Whole) break;
        }
        if (end == BlockEnd::Damaged) damaged = true;
        if (end != BlockEnd::Whole) break;
        ++done;
    }
    const uint32_t rows = done == total ? frame.height
                                        : static_cast<uint32_t>(std::min<uint64_t>(frame.height, done / perLine * rowsPerLine));
    for (const ScanPart& part : parts) {
        Component& c = (*components)[static_cast<size_t>(part.component)];
        c.rowsWithData = rows;
        c.scanned = true;
    }
    return !damaged;
}

// Past the entropy-coded data that starts at at: where the next marker is.
size_t nextMarker(const uint8_t* data, size_t size, size_t at) {
    while (at + 1 < size) {
        if (data[at] == 0xFF && data[at + 1] != 0x00 && data[at + 1] != 0xFF &&
            (data[at + 1] < 0xD0 || data[at + 1] > 0xD7)) {
            return at;
        }
        ++at;
    }
    return size;
}

}  // namespace

JpegScan scanJpeg(const uint8_t* data, size_t size) {
    JpegScan scan;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return scan;
    Huffman dcTables[4], acTables[4];
    Frame frame;
    uint32_t restartInterval = 0;
    bool sequential = false, walkable = true, sawScan = false;
    size_t at = 2;
    while (at + 1 < size) {
        if (data[at] != 0xFF) {
            at = nextMarker(data, size, at);  // stray bytes before a marker
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            scan.endMarker = sawScan;
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size) break;
        const size_t length = big16(data + at + 2);
        if (length < 2 || at + 2 + length > size) break;
        const uint8_t* segment = data + at + 4;
        const size_t n = length - 2;
        const size_t end = at + 2 + length;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader && !scan.frameFound && n >= 6) {
            scan.frameFound = true;
            scan.height = big16(segment + 1);
            scan.width = big16(segment + 3);
            scan.components = segment[5];
            scan.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            scan.arithmetic = marker >= 0xC9;
            sequential = marker == 0xC0 || marker == 0xC1;
            frame.width = scan.width;
            frame.height = scan.height;
            for (size_t i = 0; i < static_cast<size_t>(scan.components) && 6 + 3 * i + 2 < n; ++i) {
                Component c;
                c.id = segment[6 + 3 * i];
                c.h = std::max(1, segment[7 + 3 * i] >> 4);
                c.v = std::max(1, segment[7 + 3 * i] & 15);
                frame.maxH = std::max(frame.maxH, c.h);
                frame.maxV = std::max(frame.maxV, c.v);
                frame.components.push_back(c);
            }
            if (frame.components.size() != static_cast<size_t>(scan.components)) walkable = false;
            for (Component& c : frame.components) {
                c.widthInBlocks = static_cast<uint32_t>(
                    (uint64_t{scan.width} * static_cast<uint32_t>(c.h) + 8u * static_cast<uint32_t>(frame.maxH) - 1) /
                    (8u * static_cast<uint32_t>(frame.maxH)));
                c.heightInBlocks = static_cast<uint32_t>(
                    (uint64_t{scan.height} * static_cast<uint32_t>(c.v) + 8u * static_cast<uint32_t>(frame.maxV) - 1) /
                    (8u * static_cast<uint32_t>(frame.maxV)));
                scan.minimumBytes += uint64_t{c.widthInBlocks} * c.heightInBlocks;
            }
            scan.minimumBytes /= 8;
        } else if (marker == 0xC4) {
            for (size_t i = 0; i + 17 <= n;) {
                const int tableClass = segment[i] >> 4, id = segment[i] & 3;
                size_t total = 0;
                for (size_t k = 0; k < 16; ++k) total += segment[i + 1 + k];
                if (i + 17 + total > n || tableClass > 1) {
                    walkable = false;
                    break;
                }
                if (!defineHuffman(segment + i + 1, segment + i + 17, total, tableClass == 0 ? &dcTables[id] : &acTables[id])) {
                    walkable = false;
                }
                i += 17 + total;
            }
        } else if (marker == 0xDD && n >= 2) {
            restartInterval = big16(segment);
        } else if (marker == 0xDA) {
            sawScan = true;
            ++scan.scans;
            std::vector<ScanPart> parts;
            const size_t count = n >= 1 ? segment[0] : 0;
            for (size_t i = 0; i < count && 2 + 2 * i < n; ++i) {
                const int id = segment[1 + 2 * i];
                const auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                                [&](const Component& c) { return c.id == id; });
                if (found == frame.components.end()) {
                    walkable = false;
                    break;
                }
                const ScanPart part{static_cast<int>(found - frame.components.begin()), segment[2 + 2 * i] >> 4,
                                    segment[2 + 2 * i] & 3};
                if (part.dc > 3 || !dcTables[part.dc].defined || !acTables[part.ac].defined) walkable = false;
                parts.push_back(part);
            }
            if (parts.empty() || parts.size() != count) walkable = false;
            if (sequential && walkable && scan.height > 0 &&
                !walkScan(data, size, end, frame, parts, dcTables, acTables, restartInterval, &frame.components)) {
                walkable = false;  // damaged, not short: what it covers is not known
            }
            at = nextMarker(data, size, end);
            continue;
        }
        at = end;
    }
    if (sequential && walkable && scan.height > 0 && !frame.components.empty()) {
        scan.rowsKnown = true;
        scan.rowsWithData = scan.height;
        for (const Component& c : frame.components) {
            scan.rowsWithData = std::min(scan.rowsWithData, c.scanned ? c.rowsWithData : 0u);
        }
    }
    return scan;
}

}  // namespace rasconv
