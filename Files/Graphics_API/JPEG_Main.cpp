// JPEG decoding over libjpeg (version 62 interface) from memory. A damaged image ends the decode
// with the library's message (on the standard error stream through the library's own output)
// raised as a runtime error, once the decoder is torn down, and no image. Thrown into a script's
// catch it would unwind the load that asked for the image half-done (a sprite_add leaves its
// sprite slot behind), so there it is reported instead.
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

struct JpegError {
    jpeg_error_mgr manager;  // first: libjpeg sees only this
    jmp_buf back;            // where JPEG_ErrorExit returns to
    char text[JMSG_LENGTH_MAX] = {};
};

void JPEG_ErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->text);
    (*info->err->output_message)(info);
    // Back to the decoder's caller, which tears the decoder down and raises the message: a
    // runtime error raised here could leave through the library's own frames.
    longjmp(error->back, 1);
}

void JPEG_InitSource(j_decompress_ptr) {}
void JPEG_TermSource(j_decompress_ptr) {}

// Past the last byte the decoder is handed an end-of-image marker, never the bytes after the data.
boolean JPEG_FillInputBuffer(j_decompress_ptr info)
{
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    info->src->next_input_byte = kEnd;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void JPEG_SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    const size_t n = static_cast<size_t>(count) < src->bytes_in_buffer ? static_cast<size_t>(count) : src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void SetSource(jpeg_decompress_struct* info, const void* data, size_t size)
{
    auto* src = static_cast<jpeg_source_mgr*>((*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    src->init_source = JPEG_InitSource;
    src->fill_input_buffer = JPEG_FillInputBuffer;
    src->skip_input_data = JPEG_SkipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = JPEG_TermSource;
    src->next_input_byte = static_cast<const JOCTET*>(data);
    src->bytes_in_buffer = size;
    info->src = src;
}

// Reads the header; the output size once computed. Run inside the caller's return point.
void ReadHeader(jpeg_decompress_struct* info)
{
    while (jpeg_read_header(info, FALSE) == JPEG_HEADER_TABLES_ONLY) {
    }
    jpeg_calc_output_dimensions(info);
}

}  // namespace

bool Image_GetJPEGSize(const void* data, size_t size, int32_t* width, int32_t* height)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JPEG_ErrorExit;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        Runtime_ErrorNoUnwind(error.text);
        return false;
    }
    jpeg_create_decompress(&info);
    SetSource(&info, data, size);
    ReadHeader(&info);
    *width = static_cast<int32_t>(info.output_width);
    *height = static_cast<int32_t>(info.output_height);
    jpeg_destroy_decompress(&info);
    return true;
}

uint8_t* ReadJPEG(const void* data, size_t size, int32_t* width, int32_t* height)
{
    jpeg_decompress_struct info;
    JpegError error;
    uint8_t* volatile pixels = nullptr;
    uint8_t* volatile row = nullptr;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JPEG_ErrorExit;
    volatile uint64_t refused = 0;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        MemoryManager_Free(pixels);
        MemoryManager_Free(row);
        if (refused) MemoryManager_ReportFailure(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(refused), SIZE_MAX)));
        else if (error.text[0]) Runtime_ErrorNoUnwind(error.text);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    SetSource(&info, data, size);
    ReadHeader(&info);
    {
        // A header can declare 65500 x 65500 pixels: a block the system cannot give would end
        // the program once its zero fill touches it, so it fails as a failed allocation does.
        const uint64_t need = static_cast<uint64_t>(info.output_width) * info.output_height * 4 +
                              static_cast<uint64_t>(info.output_width) * static_cast<uint64_t>(info.num_components);
        if (need > (1u << 20) && !MemoryManager_CanGive(need)) {  // a megabyte always fits: no look-up
            refused = need;
            longjmp(error.back, 1);
        }
    }
    jpeg_start_decompress(&info);
    const uint32_t w = info.output_width, h = info.output_height;
    const int comps = info.output_components;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    pixels = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(w) * h * 4, __FILE__, __LINE__, true));
    row = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(w) * (comps > 0 ? comps : 1), __FILE__, __LINE__, true));
    if (!pixels || !row) longjmp(error.back, 1);
    while (info.output_scanline < h) {
        const uint32_t y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint8_t* out = pixels + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            if (comps == 1) {
                out[0] = out[1] = out[2] = row[x];
                out[3] = 255;
            } else if (comps == 3) {
                std::memcpy(out, row + 3 * x, 3);
                out[3] = 255;
            } else if (comps == 4) {
                std::memcpy(out, row + 4 * x, 4);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    MemoryManager_Free(row);
    return pixels;
}
