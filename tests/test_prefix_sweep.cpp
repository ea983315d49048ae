// Every prefix of a small valid file of each variant, through fltInfo and
// fltLoad: a file cut anywhere must give the code its length stands for and
// leave the core clean, and the rows a load delivers hold the bytes the
// prefix still has, then zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clean_core_test.h"
#include "host_string.h"
#include "raster_fixture.h"
#include "recording_core.h"
#include "reference_codec.h"

namespace {

using namespace rasfixture;
using testcore::RecordingCore;

using PrefixSweep = CleanCoreTest;

struct Variant {
    const char* what;
    RasterFile file;
    int32_t formatCode;
    int32_t stride;  // even rows: the stride does not depend on the file's length
};

// Pixels with runs in them, so that the byte-run variants hold tokens.
Bytes pixelsWithRuns(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i % 7 < 3 ? 0x80 : 0x10 + i);
    return out;
}

std::vector<Variant> variants() {
    const Bytes planes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    auto plain = [](uint32_t width, uint32_t height, uint32_t depth, uint32_t rasterType, size_t rowBytes) {
        return RasterFile{.width = width, .height = height, .depth = depth, .rasterType = rasterType,
                          .pixels = pixelsWithRuns(rowBytes * height)};
    };
    auto encoded = [](RasterFile file) {
        file.rasterType = 2;
        file.pixels = refcodec::encode(file.pixels);
        return file;
    };
    RasterFile withMap = plain(4, 3, 8, 1, 4);
    withMap.mapType = 1;
    withMap.map = planes;
    return {
        {"1 bit, standard", plain(16, 3, 1, 1, 2), FORMAT_RAS, 2},
        {"4 bits, standard", plain(4, 3, 4, 1, 2), FORMAT_RAS, 2},
        {"8 bits, standard", plain(4, 3, 8, 1, 4), FORMAT_RAS, 4},
        {"8 bits, standard with a map", withMap, FORMAT_RAS, 4},
        {"24 bits, standard", plain(2, 3, 24, 1, 6), FORMAT_RAS, 6},
        {"24 bits, RGB order", plain(2, 3, 24, 3, 6), FORMAT_RAS, 6},
        {"32 bits, standard", plain(1, 3, 32, 1, 4), FORMAT_RAS, 4},
        {"1 bit, byte runs", encoded(plain(16, 3, 1, 1, 2)), FORMAT_RAS_RLE, 2},
        {"8 bits, byte runs", encoded(plain(4, 3, 8, 1, 4)), FORMAT_RAS_RLE, 4},
        {"8 bits, byte runs with a map", encoded(withMap), FORMAT_RAS_RLE, 4},
        {"24 bits, byte runs", encoded(plain(2, 3, 24, 1, 6)), FORMAT_RAS_RLE, 6},
        {"32 bits, byte runs", encoded(plain(1, 3, 32, 1, 4)), FORMAT_RAS_RLE, 4},
    };
}

int32_t probe(const Bytes& file) {
    RecordingCore::instance().addFile("cut.ras", file);
    const HostString name = hostString("cut.ras");
    FileInfo info{};
    InfoRequest request{};
    request.fileHandle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    request.fileInfo = &info;
    const int32_t result = fltInfo(&request);
    coreClose(request.fileHandle);
    return result;
}

// The pixel bytes a load of the prefix must deliver, rows one after another:
// what the prefix holds of the data (decoded, for byte runs), then zeros.
Bytes expectedImage(const Variant& v, const Bytes& prefix) {
    const size_t dataStart = 32 + v.file.map.size();
    const auto start = static_cast<std::ptrdiff_t>(std::min(dataStart, prefix.size()));
    const Bytes data(prefix.begin() + start, prefix.end());
    Bytes image = v.formatCode == FORMAT_RAS_RLE ? refcodec::decode(data, data.size()) : data;
    image.resize(static_cast<size_t>(v.stride) * v.file.height, 0);
    return image;
}

TEST_F(PrefixSweep, EveryPrefixProbesAndLoadsWithItsCodeAndACleanCore) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.what);
        const Bytes whole = rasterFile(v.file);
        const size_t headerAndMap = 32 + v.file.map.size();
        for (size_t length = 0; length <= whole.size(); ++length) {
            SCOPED_TRACE("the first " + std::to_string(length) + " bytes of " + std::to_string(whole.size()));
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            core.reset();
            // The probe reads 30 bytes: a file of fewer cannot be a raster file.
            EXPECT_EQ(probe(prefix), length >= 30 ? RESULT_OK : ERR_READ);
            EXPECT_EQ(core.openHandles(), 0u);

            // A file cut after the host probed it: the FileInfo is the whole file's.
            core.reset();
            core.addFile("cut.ras", prefix);
            LoadHost host("cut.ras");
            host.describe(static_cast<int32_t>(v.file.width), static_cast<int32_t>(v.file.height),
                          static_cast<int32_t>(v.file.depth), v.formatCode);
            const int32_t result = host.load();
            EXPECT_EQ(core.liveBlocks(), 0u);
            EXPECT_EQ(core.openHandles(), 0u);
            // Missing header bytes or map bytes are reported; missing pixel data
            // is not: every row comes, filled up with zeros.
            ASSERT_EQ(result, length >= headerAndMap ? RESULT_OK : ERR_READ);
            if (result != RESULT_OK) {
                EXPECT_TRUE(host.rows.empty());
                continue;
            }
            ASSERT_EQ(host.rows.size(), v.file.height);
            Bytes delivered;
            for (const DeliveredRow& row : host.rows) {
                delivered.insert(delivered.end(), row.bytes.begin(), row.bytes.end());
            }
            const Bytes expected = expectedImage(v, prefix);
            EXPECT_EQ(hexBytes(delivered.data(), delivered.size()), hexBytes(expected.data(), expected.size()));
        }
    }
}

}  // namespace
