// A contact sheet drawn with cairo: a heading with the file's name and duration, then the
// tiles in a grid, each scaled with libswscale and labelled with its time; a tile that
// could not be decoded is drawn as a marked box, not left out.
#ifndef RMDEMUX_SHEET_DRAWING_H
#define RMDEMUX_SHEET_DRAWING_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/rmdemux/sheet_tiles.h"

namespace rmdemux {

struct SheetHeading {
    std::string title;  // the file's name
    std::string details;  // duration, size, codec
};

// Width of the whole sheet, in pixels.
constexpr uint32_t kMinSheetWidth = 160;
constexpr uint32_t kMaxSheetWidth = 8192;

// The sheet being drawn: laid out for `tiles` tiles when made, each tile scaled into it as
// it is added, so that no more than one decoded picture is held at a time.
class SheetCanvas {
public:
    // `width` pixels wide, tiles shaped as `picture_width` x `picture_height`.
    SheetCanvas(std::size_t tiles, const SheetHeading& heading, uint32_t width, uint32_t picture_width,
                uint32_t picture_height);
    ~SheetCanvas();
    SheetCanvas(const SheetCanvas&) = delete;
    SheetCanvas& operator=(const SheetCanvas&) = delete;

    // Draws tile `index` (0-based, row by row): the picture, or a marked box with the reason.
    void Add(std::size_t index, const SheetTile& tile);

    // Hands the PNG's bytes to `write` in pieces. Throws what `write` throws.
    void WritePng(const std::function<void(std::span<const uint8_t>)>& write) const;

private:
    struct Drawing;  // cairo's surface and context, and the layout
    std::unique_ptr<Drawing> drawing_;
};

}  // namespace rmdemux

#endif
