/*
 * Lays out a grid on one cairo image surface, paints into it and encodes the result as PNG. The
 * constructor fixes the tile size and draws the heading; Add then finds a tile's cell from its
 * index, scales the picture into a temporary surface and paints that, or a marked box in its
 * place. WritePng streams whatever has been drawn so far. All three share one Drawing, whose cairo
 * context keeps its font between calls, so the labels use the face the constructor selected last.
 */
#include "tools/rmdemux/sheet_drawing.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>

#include <cairo.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

constexpr int kMargin = 8;
constexpr int kHeadingHeight = 46;
constexpr int kLabelHeight = 20;
constexpr int kMaxSheetHeight = 16384;

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// cairo reports a failed creation through the surface's status, not through a null pointer, so the
// status is what gets checked.
Surface NewSurface(int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
    return surface;
}

// The picture scaled to width x height, in cairo's 32-bit RGB; null when swscale cannot
// convert it.
Surface ScaledPicture(const AVFrame& picture, int width, int height) {
    // AV_PIX_FMT_0RGB32 and CAIRO_FORMAT_RGB24 are both 32-bit pixels in native byte order, so
    // swscale can write straight into cairo's memory.
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width, height,
                       AV_PIX_FMT_0RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return nullptr;
    Surface surface = NewSurface(width, height);
    // cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards;
    // without them it may work from stale contents.
    cairo_surface_flush(surface.get());
    uint8_t* planes[4] = {cairo_image_surface_get_data(surface.get()), nullptr, nullptr, nullptr};
    // The row length comes from cairo, which may pad rows.
    int strides[4] = {cairo_image_surface_get_stride(surface.get()), 0, 0, 0};
    // sws_scale returns the number of rows written, so a partly scaled picture counts as a
    // failure.
    if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides) != height) {
        return nullptr;
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// A box with a cross and the reason, where a picture could not be had.
void DrawMarkedBox(cairo_t* cr, double x, double y, double w, double h, const std::string& reason) {
    cairo_set_source_rgb(cr, 0.30, 0.08, 0.08);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.25, 0.25);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y + h);
    cairo_move_to(cr, x + w, y);
    cairo_line_to(cr, x, y + h);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The two baselines lie 4 pixels above and 12 below the middle of the box.
    for (const auto& [line, dy] : {std::pair{std::string("not decodable"), -4.0}, std::pair{reason, 12.0}}) {
        // A long reason is set smaller until it fits the box.
        double size = std::clamp(w / 14, 6.0, 14.0);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, line.c_str(), &extents);
        // Keeps 4 pixels free on each side: in a box 200 wide, text measuring 384 at size 14 is
        // set at 14 * 192 / 384 = 7. The floor of 4 means a very long reason can still overrun the
        // box.
        if (extents.width > w - 8 && extents.width > 0) {
            size = std::max(4.0, size * (w - 8) / extents.width);
            cairo_set_font_size(cr, size);
            cairo_text_extents(cr, line.c_str(), &extents);
        }
        // The ink starts x_bearing away from the pen position, so that offset is taken out to
        // centre what is visible.
        cairo_move_to(cr, x + (w - extents.width) / 2 - extents.x_bearing, y + h / 2 + dy);
        cairo_show_text(cr, line.c_str());
    }
}

void DrawCentredText(cairo_t* cr, const std::string& text, double centre_x, double baseline) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, centre_x - extents.width / 2 - extents.x_bearing, baseline);
    cairo_show_text(cr, text.c_str());
}

// The closure handed to cairo. It only borrows `write`, which must outlive the PNG call.
struct PngWriter {
    const std::function<void(std::span<const uint8_t>)>* write;
    std::exception_ptr failure;

    // cairo's C callback must not be left by an exception: it is kept for after.
    static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
        auto* self = static_cast<PngWriter*>(closure);
        try {
            (*self->write)(std::span<const uint8_t>(data, length));
            return CAIRO_STATUS_SUCCESS;
        } catch (...) {
            self->failure = std::current_exception();
            return CAIRO_STATUS_WRITE_ERROR;
        }
    }
};

}  // namespace

struct SheetCanvas::Drawing {
    int columns = 1;
    int tile_width = 1;
    int tile_height = 1;
    // Height over width; 0.75 stays in use when the picture size is unknown.
    double aspect = 0.75;
    Surface sheet;
    std::unique_ptr<cairo_t, CairoFree> cr;
};

SheetCanvas::SheetCanvas(std::size_t tiles, const SheetHeading& heading, uint32_t width, uint32_t picture_width,
                         uint32_t picture_height)
    : drawing_(std::make_unique<Drawing>()) {
    Drawing& d = *drawing_;
    // No tiles still gives one cell, which holds the "no keyframe" box.
    const int count = static_cast<int>(std::clamp<std::size_t>(tiles, 1, 4096));
    // The smallest square that holds all tiles, less its empty rows: 5 tiles give 3 columns and 2
    // rows.
    d.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + d.columns - 1) / d.columns;
    const int sheet_width = static_cast<int>(std::clamp(width, kMinSheetWidth, kMaxSheetWidth));
    // On a narrow sheet the margins alone can use up the width; a tile then keeps 1 pixel.
    d.tile_width = std::max(1, (sheet_width - kMargin * (d.columns + 1)) / d.columns);
    if (picture_width > 0 && picture_height > 0) {
        // Pictures far from any screen's shape are not worth a sheet taller than this.
        d.aspect = std::clamp(static_cast<double>(picture_height) / static_cast<double>(picture_width), 0.1, 10.0);
    }
    d.tile_height = std::max(1, static_cast<int>(std::lround(d.tile_width * d.aspect)));
    // Tall pictures or many rows are made smaller rather than the sheet taller than this.
    const int most_tile_height = (kMaxSheetHeight - kHeadingHeight - kMargin) / rows - kLabelHeight - kMargin;
    // At the limit of 64 rows the cap is still 16330 / 64 - 28 = 227. The width follows the
    // reduced height to keep the shape, while the sheet keeps its own width.
    if (d.tile_height > most_tile_height) {
        d.tile_height = std::max(1, most_tile_height);
        d.tile_width = std::max(1, static_cast<int>(std::lround(d.tile_height / d.aspect)));
    }
    // For 16 tiles of 640x480 on a width of 1280, tiles are (1280 - 40) / 4 = 310 by 233 and the
    // sheet is 46 + 4 * 261 + 8 = 1098 high.
    const int sheet_height = kHeadingHeight + rows * (d.tile_height + kLabelHeight + kMargin) + kMargin;

    d.sheet = NewSurface(sheet_width, sheet_height);
    d.cr.reset(cairo_create(d.sheet.get()));
    cairo_t* cr = d.cr.get();
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, kMargin, 20);
    // Invalid UTF-8 would put the cairo context into an error state, and later drawing would have
    // no effect.
    cairo_show_text(cr, ValidUtf8(heading.title).c_str());
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    cairo_move_to(cr, kMargin, 38);
    cairo_show_text(cr, ValidUtf8(heading.details).c_str());
    if (tiles == 0) DrawMarkedBox(cr, kMargin, kHeadingHeight, d.tile_width, d.tile_height, "no keyframe");
}

SheetCanvas::~SheetCanvas() = default;

// `index` must be below the tile count given to the constructor. With 4 columns and 310x233 tiles,
// index 5 is column 1, row 1, at x 326, y 307.
void SheetCanvas::Add(std::size_t index, const SheetTile& tile) {
    Drawing& d = *drawing_;
    cairo_t* cr = d.cr.get();
    const int column = static_cast<int>(index % static_cast<std::size_t>(d.columns));
    const int row = static_cast<int>(index / static_cast<std::size_t>(d.columns));
    const double x = kMargin + column * (d.tile_width + kMargin);
    const double y = kHeadingHeight + row * (d.tile_height + kLabelHeight + kMargin);
    Surface picture;
    int w = d.tile_width;
    int h = d.tile_height;
    if (tile.picture) {
        // Each picture keeps its own shape inside the tile.
        const double own = static_cast<double>(tile.picture->height) / std::max(tile.picture->width, 1);
        // A picture taller in shape than the tile fills its height, a wider one its width: in a
        // 310x233 tile, 480x640 becomes 175x233 and 1280x720 becomes 310x174.
        if (own > d.aspect) {
            w = std::clamp(static_cast<int>(std::lround(d.tile_height / own)), 1, d.tile_width);
        } else {
            h = std::clamp(static_cast<int>(std::lround(d.tile_width * own)), 1, d.tile_height);
        }
        picture = ScaledPicture(*tile.picture, w, h);
    }
    if (picture) {
        // The integer halves keep the picture on whole pixels, so cairo does not resample it.
        // Outside the picture the source is transparent, so painting leaves the rest of the sheet
        // alone.
        cairo_set_source_surface(cr, picture.get(), x + (d.tile_width - w) / 2, y + (d.tile_height - h) / 2);
        cairo_paint(cr);
    } else {
        DrawMarkedBox(cr, x, y, d.tile_width, d.tile_height,
                      ValidUtf8(tile.picture ? "cannot be scaled" : tile.problem));
    }
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    // DrawMarkedBox leaves its own font size behind, so the label's is set each time.
    cairo_set_font_size(cr, 12);
    DrawCentredText(cr, ClockText(Seconds(tile.time)), x + d.tile_width / 2.0, y + d.tile_height + 15);
}

void SheetCanvas::WritePng(const std::function<void(std::span<const uint8_t>)>& write) const {
    cairo_surface_flush(drawing_->sheet.get());
    PngWriter writer{&write, nullptr};
    const cairo_status_t status = cairo_surface_write_to_png_stream(drawing_->sheet.get(), &PngWriter::Write, &writer);
    // Comes before the status check, which would otherwise hide the caller's own exception behind
    // a general write error.
    if (writer.failure) std::rethrow_exception(writer.failure);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ToolError(kExitFailure, std::string("cannot write the PNG: ") + cairo_status_to_string(status));
    }
}

}  // namespace rmdemux
