#include "jpeg_io.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace rasconv {
using namespace rashost;

// libjpeg stops on an error by calling error_exit, which must not return:
// ours jumps back to the function that called into the library.  Each such
// function sets its own jump point and keeps only plain values live across
// it, as for libpng.  Messages are kept as text, never printed.

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    // The first warning; whether the file ended without its end marker;
    // and, when the entropy-coded data ran out while a row still needed it,
    // the row and scan where it did.
    char warning[JMSG_LENGTH_MAX];
    bool endedEarly;
    bool dataRanOut;
    uint32_t rowsWithData;
    int scan;
    // Arithmetic-coded data that ended in its last row of blocks, where the
    // end of a whole file and of a cut one look the same; and more scans
    // than kMostScans.
    bool endedInLastRow;
    bool tooManyScans;
};

// Real progressive files have a few scans (libjpeg's own make 6 to 10); each
// scan decodes the whole image again, so a file of thousands of tiny scans
// costs minutes.  Past this many the read stops, as djpeg -maxscans does.
constexpr int kMostScans = 256;

// Stops the read where the data ran out, naming the row and scan.
[[noreturn]] void stopAtEndOfData(j_decompress_ptr d, ErrorManager* manager) {
    const uint32_t rowsPerMcu = static_cast<uint32_t>(d->max_v_samp_factor) * DCTSIZE;
    manager->dataRanOut = true;
    manager->rowsWithData = std::min<uint32_t>(d->image_height, d->input_iMCU_row * rowsPerMcu);
    manager->scan = d->input_scan_number;
    std::longjmp(manager->jump, 1);
}

void onError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->text);
    std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
        manager->endedEarly = true;
        // Arithmetic decoding never says its data ran out: it makes zeros
        // for every block left, in every scan.  The end of the file inside
        // a scan, before its last row of blocks, is where a cut file ends.
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (cinfo->is_decompressor && d->arith_code && d->total_iMCU_rows > 0 &&
            d->input_iMCU_row < d->total_iMCU_rows) {
            if (d->input_iMCU_row + 1 < d->total_iMCU_rows) stopAtEndOfData(d, manager);
            manager->endedInLastRow = true;
        }
        return;
    }
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        // libjpeg would go on making every row left of zeros, for as many
        // rows as the header claims: the read stops here instead.
        stopAtEndOfData(reinterpret_cast<j_decompress_ptr>(cinfo), manager);
    }
    if (cinfo->err->num_warnings++ == 0) (*cinfo->err->format_message)(cinfo, manager->warning);
}

void installErrors(ErrorManager* manager) {
    jpeg_std_error(&manager->base);
    manager->base.error_exit = onError;
    manager->base.emit_message = onMessage;
    manager->text[0] = '\0';
    manager->warning[0] = '\0';
    manager->endedEarly = false;
    manager->dataRanOut = false;
    manager->rowsWithData = 0;
    manager->scan = 0;
    manager->endedInLastRow = false;
    manager->tooManyScans = false;
}

// libjpeg's progress hook runs once a row of blocks while it reads scans.
void onProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMostScans) return;
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    manager->tooManyScans = true;
    std::longjmp(manager->jump, 1);
}

struct ReadState {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    // A progressive file cut between its scans gives every row, coarsely:
    // whether each coefficient had all its bits.
    bool coefficientsComplete;
};

bool everyCoefficientSent(j_decompress_ptr cinfo) {
    if (!cinfo->progressive_mode || cinfo->coef_bits == nullptr) return true;
    for (int c = 0; c < cinfo->num_components; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (cinfo->coef_bits[c][k] != 0) return false;
        }
    }
    return true;
}

int readHeader(ReadState* s, const uint8_t* data, size_t size) {
    if (setjmp(s->errors.jump)) return 1;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s->cinfo, TRUE);
    // CMYK is converted here; everything else libjpeg turns into grey or RGB.
    const int components = s->cinfo.num_components;
    s->cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    return 0;
}

// Adobe's CMYK JPEGs store the inks inverted (0 = full ink), as nearly every
// CMYK JPEG is written; without Adobe's marker they are taken as stored.
void cmykToRgb(const uint8_t* cmyk, int32_t width, bool inverted, uint8_t* rgb) {
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = cmyk + 4 * x;
        const uint32_t k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = inverted ? p[c] : 255u - p[c];
            rgb[3 * x + c] = static_cast<uint8_t>((v * k + 127) / 255);
        }
    }
}

int readRows(ReadState* s, Image* image, uint8_t* cmykRow) {
    if (setjmp(s->errors.jump)) return 1;
    jpeg_start_decompress(&s->cinfo);
    const bool inverted = s->cinfo.saw_Adobe_marker != 0;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        uint8_t* target = image->rowToFill(static_cast<int32_t>(s->cinfo.output_scanline));
        JSAMPROW row = cmykRow != nullptr ? cmykRow : target;
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) return 2;
        if (cmykRow != nullptr) cmykToRgb(cmykRow, image->width, inverted, target);
    }
    s->coefficientsComplete = everyCoefficientSent(&s->cinfo);
    jpeg_finish_decompress(&s->cinfo);
    return 0;
}

// Damage, a JPEG feature this libjpeg lacks (12-bit samples), or working
// memory past the byte limit, told apart by libjpeg's message code.
std::string failureWords(int code, const char* text) {
    // Past max_memory_to_use libjpeg looks for a backing store, which has none.
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
        return "decoding needs more working memory than the size limit allows (raise it with --max-bytes)";
    }
    if (code == JERR_BAD_PRECISION || code == JERR_NOT_COMPILED || code == JERR_ARITH_NOTIMPL ||
        code == JERR_CONVERSION_NOTIMPL) {
        return std::string("unsupported JPEG (") + text + ")";
    }
    return std::string("damaged JPEG data (") + text + ")";
}

// Huffman-coded data gives every 8 x 8 block of every component at least
// one code of one bit or more (the difference of its DC term), in baseline
// and progressive files alike: the fewest bytes a whole file can hold.
// Arithmetic coding has no such floor.
uint64_t minimumBytes(j_decompress_ptr cinfo) {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& component = cinfo->comp_info[c];
        blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    return blocks / 8;
}

}  // namespace

bool jpegSupported() { return true; }

bool parseJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    auto* s = new ReadState{};
    installErrors(&s->errors);
    s->cinfo.err = &s->errors.base;
    jpeg_create_decompress(&s->cinfo);
    s->progress.progress_monitor = onProgress;
    s->cinfo.progress = &s->progress;
    bool ok = readHeader(s, data, size) == 0;
    const uint64_t width = s->cinfo.image_width, height = s->cinfo.image_height;
    const int channels = s->cinfo.num_components == 1 ? 1 : 3;
    // libjpeg's own working memory (the whole coefficient set of a
    // progressive or multi-scan file) gets what the byte limit leaves
    // beside the image: the two together stay within it.  0 would mean no
    // limit at all.
    const uint64_t imageBytes = width * height * static_cast<uint64_t>(channels);
    s->cinfo.mem->max_memory_to_use = static_cast<long>(
        std::clamp<uint64_t>(limits.maxBytes > imageBytes ? limits.maxBytes - imageBytes : 1, 1, LONG_MAX));
    std::string why;
    if (ok && (s->cinfo.num_components != 1 && s->cinfo.num_components != 3 && s->cinfo.num_components != 4)) {
        why = "unsupported JPEG layout (" + std::to_string(s->cinfo.num_components) + " components)";
    } else if (ok && !admits(limits, width, height, static_cast<uint64_t>(channels))) {
        why = "image of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is over the size limit (see --max-pixels, --max-bytes)";
    } else if (ok && !s->cinfo.arith_code && size < minimumBytes(&s->cinfo)) {
        // Checked before libjpeg makes anything for the size the header
        // claims: a progressive file's coefficients are allocated and
        // cleared for the whole image before its first scan is read.
        why = "file is truncated: its " + std::to_string(size) + " bytes cannot hold the data of a " +
              std::to_string(width) + " x " + std::to_string(height) + " JPEG";
    }
    if (!ok) {
        why = s->errors.base.msg_code == JERR_OUT_OF_MEMORY || s->errors.base.msg_code == JERR_BAD_PRECISION
                  ? failureWords(s->errors.base.msg_code, s->errors.text)
                  : std::string("not a readable JPEG file (") + s->errors.text + ")";
    } else if (why.empty()) {
        image->width = static_cast<int32_t>(width);
        image->height = static_cast<int32_t>(height);
        image->channels = channels;
        image->packedBits = false;
        image->reserveRows();
        std::vector<uint8_t> cmyk(s->cinfo.num_components == 4 ? 4 * width : 0);
        const int read = readRows(s, image, cmyk.empty() ? nullptr : cmyk.data());
        if (s->errors.tooManyScans) {
            why = "unsupported JPEG (more than " + std::to_string(kMostScans) +
                  " scans: real progressive files have a few, and each one decodes the whole image again)";
        } else if (s->errors.dataRanOut) {
            why = "file is truncated: the JPEG data ends at row " + std::to_string(s->errors.rowsWithData) + " of " +
                  std::to_string(height) +
                  (s->cinfo.progressive_mode ? " of scan " + std::to_string(s->errors.scan) : std::string());
        } else if (read == 1) {
            why = failureWords(s->errors.base.msg_code, s->errors.text);
        } else if (read == 2 || (s->errors.endedEarly && !s->coefficientsComplete)) {
            why = "file is truncated: the JPEG data ends before the image is complete";
        } else if (warnings != nullptr) {
            // Every row had its data: what is missing is at most the end
            // marker, as a PNG without IEND is read.
            if (s->errors.endedInLastRow) {
                warnings->push_back("the file ends before its end marker (EOI), in its last row of 8 x 8 blocks: "
                                    "arithmetic-coded data cannot show whether that row was whole");
            } else if (s->errors.endedEarly) {
                warnings->push_back("the file ends before its end marker (EOI); every row was read");
            }
            if (s->errors.base.num_warnings > 0) {
                warnings->push_back(std::string("damaged JPEG data, read past: ") + s->errors.warning);
            }
        }
    }
    jpeg_destroy_decompress(&s->cinfo);
    delete s;
    if (!why.empty()) {
        *error = why;
        image->dropRows();
        return false;
    }
    return true;
}

struct JpegWriter {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    jpeg_destination_mgr destination;
    OutputFile* out;
    uint8_t buffer[1 << 16];
};

namespace {

JpegWriter* writerOf(j_compress_ptr cinfo) { return static_cast<JpegWriter*>(cinfo->client_data); }

void startDestination(j_compress_ptr cinfo) {
    JpegWriter* w = writerOf(cinfo);
    w->destination.next_output_byte = w->buffer;
    w->destination.free_in_buffer = sizeof w->buffer;
}

boolean flushDestination(j_compress_ptr cinfo) {
    JpegWriter* w = writerOf(cinfo);
    if (!writeOutput(w->out, w->buffer, sizeof w->buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
    startDestination(cinfo);
    return TRUE;
}

void endDestination(j_compress_ptr cinfo) {
    JpegWriter* w = writerOf(cinfo);
    const size_t used = sizeof w->buffer - w->destination.free_in_buffer;
    if (used > 0 && !writeOutput(w->out, w->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

int writeHeader(JpegWriter* w, int32_t width, int32_t height, PixelKind kind, int32_t quality) {
    if (setjmp(w->errors.jump)) return 1;
    w->cinfo.image_width = static_cast<JDIMENSION>(width);
    w->cinfo.image_height = static_cast<JDIMENSION>(height);
    w->cinfo.input_components = kind == PixelKind::Rgb ? 3 : 1;
    w->cinfo.in_color_space = kind == PixelKind::Rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    jpeg_start_compress(&w->cinfo, TRUE);
    return 0;
}

int writeOneRow(JpegWriter* w, const uint8_t* row) {
    if (setjmp(w->errors.jump)) return 1;
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
    jpeg_write_scanlines(&w->cinfo, rows, 1);
    return 0;
}

int writeEnd(JpegWriter* w) {
    if (setjmp(w->errors.jump)) return 1;
    jpeg_finish_compress(&w->cinfo);
    return 0;
}

}  // namespace

JpegWriter* startJpeg(OutputFile* out, int32_t width, int32_t height, PixelKind kind, int32_t quality,
                      std::string* error) {
    if (kind == PixelKind::Bits) {
        *error = "JPEG takes grey or colour rows";
        return nullptr;
    }
    auto* w = new JpegWriter{};
    w->out = out;
    installErrors(&w->errors);
    w->cinfo.err = &w->errors.base;
    jpeg_create_compress(&w->cinfo);
    w->cinfo.client_data = w;
    w->destination.init_destination = startDestination;
    w->destination.empty_output_buffer = flushDestination;
    w->destination.term_destination = endDestination;
    w->cinfo.dest = &w->destination;
    if (writeHeader(w, width, height, kind, quality) != 0) {
        *error = w->errors.text;
        destroyJpeg(w);
        return nullptr;
    }
    return w;
}

bool writeJpegRow(JpegWriter* writer, const uint8_t* row, std::string* error) {
    if (writeOneRow(writer, row) == 0) return true;
    *error = writer->errors.text;
    return false;
}

bool finishJpeg(JpegWriter* writer, std::string* error) {
    if (writeEnd(writer) == 0) return true;
    *error = writer->errors.text;
    return false;
}

void destroyJpeg(JpegWriter* writer) {
    if (writer == nullptr) return;
    jpeg_destroy_compress(&writer->cinfo);
    delete writer;
}

}  // namespace rasconv
