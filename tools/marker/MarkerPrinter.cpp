/*
 * Turns marker designs, or one finished board picture, into printable pages and returns them as
 * encoded bytes; nothing here touches the file system. printMarkers measures the captions, has
 * layoutPages place the markers and gives renderPages a callback that draws one page;
 * printCharucoBoard skips the layout and passes a callback for its single page. The callbacks draw
 * in millimetres, and renderPages sets up each surface so that the same drawing code serves PDF,
 * SVG and PNG. Cairo keeps its first error in the context or surface, so the status is checked
 * after a run of drawing calls rather than after each one.
 */
#include "MarkerPrinter.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include "detection/DesignCheck.h"
#include "detection/MarkerImage.h"

namespace VelmoraTools {

using OpenCVVelmora::MarkerDesign;

namespace {

// PDF surfaces are measured in points, 72 to the inch of 25.4 mm: an A4 width of 210 mm becomes
// about 595.3 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
// Font sizes are plain millimetres because every page is drawn in millimetre units.
constexpr double kCaptionFontMm = 3;
constexpr double kHeaderFontMm = 3.5;
constexpr const char* kFont = "sans-serif";

// Lets unique_ptr release cairo objects when a checkStatus call throws halfway through a page.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Cairo's write callback: the closure is the std::string collecting the output. Cairo may still
// write when the surface is finished, so that string has to outlive the surface.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Turns a cairo status into an exception reading, for example, "cannot write the PDF: " followed
// by cairo's own text. Once an object is in error, cairo ignores further drawing on it, which is
// why one late check covers many calls.
void checkStatus(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cannot ") + what + ": " +
                                 cairo_status_to_string(status));
    }
}

// Keeps up to six significant digits and drops trailing zeros: 50 gives "50" and 12.5 gives
// "12.5", where std::to_string would give "50.000000".
std::string number(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

// Returns the advance, meaning how far the pen moves, in the units of the context. As the font
// size is given in millimetres, the result is in millimetres too, both on a scaled page and on the
// unscaled probe in printMarkers. It leaves the font and size selected on the context.
double textWidthMm(cairo_t* cr, const std::string& text, double fontMm) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontMm);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

void drawTextCentred(cairo_t* cr, const std::string& text, double centreX, double baseline,
                     double fontMm) {
    // Has to run before the text is shown: besides measuring, it selects the font and size that
    // cairo_show_text then uses.
    const double width = textWidthMm(cr, text, fontMm);
    cairo_move_to(cr, centreX - width / 2, baseline);
    cairo_show_text(cr, text.c_str());
}

// The marker picture: its cells exactly as drawMarkerImage lays them out, one cell per pixel,
// every black cell one rectangle of a single path so that no seams appear between neighbours.
void drawMarker(cairo_t* cr, const MarkerDesign& design, const MarkerPlacement& p,
                int quietZoneCells) {
    // A scale of 1 makes each pixel one cell, quiet zone included, so row and column convert
    // directly to millimetres: with cells of 5 mm and a left edge at 10 mm, column 2 starts at 20
    // mm.
    const cv::Mat cells = OpenCVVelmora::drawMarkerImage(design, 1, quietZoneCells);
    // The whole square is painted white first; the loop then only has to add the black cells.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, p.quietLeftMm, p.quietTopMm, p.quietSideMm, p.quietSideMm);
    cairo_fill(cr);
    cairo_new_path(cr);
    for (int r = 0; r < cells.rows; ++r) {
        for (int c = 0; c < cells.cols; ++c) {
            if (cells.at<uchar>(r, c) != 0) continue;
            cairo_rectangle(cr, p.quietLeftMm + c * p.cellMm, p.quietTopMm + r * p.cellMm, p.cellMm,
                            p.cellMm);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // All rectangles run in the same direction, so where rounding makes two neighbours overlap
    // slightly the winding rule still fills the overlap. The even-odd rule would leave it white.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

// Short lines on the extensions of the quiet zone's edges, outside it, at every corner.
void drawCutMarks(cairo_t* cr, const MarkerPlacement& p, const PageLayoutSettings& s) {
    const double left = p.quietLeftMm;
    const double top = p.quietTopMm;
    const double right = left + p.quietSideMm;
    const double bottom = top + p.quietSideMm;
    // Distances from the edge at which a mark starts and ends: a gap of 1 mm and a length of 4 mm
    // give a line from 1 to 5 mm outside the quiet zone.
    const double a = s.cutGapMm;
    const double b = s.cutGapMm + s.cutLengthMm;
    // Each vertical edge gets a mark above and one below, and the second loop does the same
    // sideways for the horizontal edges. The eight segments form one path, stroked once.
    for (const double x : {left, right}) {
        cairo_move_to(cr, x, top - a);
        cairo_line_to(cr, x, top - b);
        cairo_move_to(cr, x, bottom + a);
        cairo_line_to(cr, x, bottom + b);
    }
    for (const double y : {top, bottom}) {
        cairo_move_to(cr, left - a, y);
        cairo_line_to(cr, left - b, y);
        cairo_move_to(cr, right + a, y);
        cairo_line_to(cr, right + b, y);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The width is in drawing units, so this is 0.2 mm on paper at any resolution.
    cairo_set_line_width(cr, 0.2);
    cairo_stroke(cr);
}

std::string headerLine(const PageLayoutSettings& s, std::size_t page, std::size_t pages) {
    std::string line = "Printed marker side " + number(s.sideMm) +
                       " mm (outer edge of the black ring). Print at 100 % scale and check "
                       "with a ruler.";
    // The page index counts from 0 but is printed from 1; a single page gets no page number.
    if (pages > 1)
        line += " Page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ".";
    return line;
}

// The number a caption shows for the design at this position. Positions beyond the end of
// designNumbers fall back to the position itself, so an empty list numbers the designs 0, 1, 2 and
// so on.
int designNumber(const PrintSettings& settings, std::size_t index) {
    return index < settings.designNumbers.size() ? settings.designNumbers[index]
                                                 : static_cast<int>(index);
}

// Draws one page: the header line, then each placement with its marker, cut marks and caption.
// Expects a context whose unit is the millimetre, and the same layout settings that produced the
// placements.
void drawPage(cairo_t* cr, const std::vector<MarkerDesign>& designs,
              const std::vector<MarkerPlacement>& placements, const PrintSettings& settings,
              std::size_t page, std::size_t pages) {
    const PageLayoutSettings& s = settings.layout;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kHeaderFontMm);
    // The point given is the text's baseline, so one font size is added to keep the letters below
    // the top margin.
    cairo_move_to(cr, s.marginMm, s.marginMm + kHeaderFontMm);
    cairo_show_text(cr, headerLine(s, page, pages).c_str());
    for (const MarkerPlacement& p : placements) {
        // A placement refers to its design by position in the full list, not by position on the
        // page.
        const MarkerDesign& design = designs[static_cast<std::size_t>(p.designIndex)];
        drawMarker(cr, design, p, s.quietZoneCells);
        drawCutMarks(cr, p, s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        drawTextCentred(
            cr,
            markerCaption(OpenCVVelmora::designId(design),
                          designNumber(settings, static_cast<std::size_t>(p.designIndex))),
            p.captionCentreXMm, p.captionBaselineMm, kCaptionFontMm);
    }
}

// Renders `pageCount` pages of widthMm x heightMm, each drawn by `paint` in millimetres, as
// one PDF or one SVG or PNG per page.
std::vector<std::string> renderPages(const PrintSettings& settings, double widthMm, double heightMm,
                                     std::size_t pageCount,
                                     const std::function<void(cairo_t*, std::size_t)>& paint) {
    std::vector<std::string> files;
    if (settings.format == PrintFormat::Pdf) {
        std::string bytes;
        {
            // The inner block makes sure that the surface, which writes into the string, is gone
            // before the string is moved away.
            Surface surface{cairo_pdf_surface_create_for_stream(
                appendBytes, &bytes, widthMm * kPointsPerMm, heightMm * kPointsPerMm)};
            Context cr{cairo_create(surface.get())};
            // One context serves all PDF pages, and the scale stays in force after
            // cairo_show_page, so it is set only once.
            cairo_scale(cr.get(), kPointsPerMm, kPointsPerMm);
            for (std::size_t i = 0; i < pageCount; ++i) {
                paint(cr.get(), i);
                cairo_show_page(cr.get());
            }
            checkStatus(cairo_status(cr.get()), "draw the PDF");
            // The context is released before the surface is finished, as nothing may be drawn
            // after that.
            cr.reset();
            // Finishing writes out whatever cairo still holds, including the end of the document.
            // Without it the bytes would be incomplete, and only the status read afterwards covers
            // these last writes.
            cairo_surface_finish(surface.get());
            checkStatus(cairo_surface_status(surface.get()), "write the PDF");
        }
        files.push_back(std::move(bytes));
        return files;
    }
    for (std::size_t i = 0; i < pageCount; ++i) {
        std::string bytes;
        if (settings.format == PrintFormat::Svg) {
            // Document units of millimetres: drawing units are millimetres, no scaling.
            Surface surface{
                cairo_svg_surface_create_for_stream(appendBytes, &bytes, widthMm, heightMm)};
            // Makes the width and height count as millimetres, so that a 210 x 297 page has its
            // real size.
            cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_MM);
            Context cr{cairo_create(surface.get())};
            paint(cr.get(), i);
            checkStatus(cairo_status(cr.get()), "draw the SVG");
            cr.reset();
            cairo_surface_finish(surface.get());
            checkStatus(cairo_surface_status(surface.get()), "write the SVG");
        } else {
            const double pxPerMm = settings.dpi / 25.4;
            // At 300 dpi there are about 11.81 pixels per millimetre, so A4 becomes 2480 x 3508
            // pixels. Rounding to whole pixels can change the page size by up to half a pixel, but
            // the scale used for drawing stays exact.
            const int w = static_cast<int>(std::lround(widthMm * pxPerMm));
            const int h = static_cast<int>(std::lround(heightMm * pxPerMm));
            Surface surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)};
            // Checked before drawing so that a page too large to allocate is reported as such.
            checkStatus(cairo_surface_status(surface.get()), "create the PNG page");
            Context cr{cairo_create(surface.get())};
            // A new image starts out black, unlike the blank pages of the vector formats, so the
            // paper is painted white first.
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            cairo_scale(cr.get(), pxPerMm, pxPerMm);
            paint(cr.get(), i);
            checkStatus(cairo_status(cr.get()), "draw the PNG page");
            cr.reset();
            // Completes pending drawing before the pixels are read for encoding.
            cairo_surface_flush(surface.get());
            checkStatus(cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes),
                        "encode the PNG");
        }
        files.push_back(std::move(bytes));
    }
    return files;
}

}  // namespace

// printMarkers measures this text and drawPage draws it, so a longer wording also widens the
// captions that the layout allows for.
std::string markerCaption(int id, int designIndex) {
    return "id " + std::to_string(id) + ", design " + std::to_string(designIndex);
}

std::vector<std::string> printMarkers(const std::vector<MarkerDesign>& designs,
                                      const PrintSettings& settings) {
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(settings.dpi >= 50 && settings.dpi <= 600)) {
        throw std::invalid_argument("the resolution must be 50 to 600 dpi");
    }
    PageLayoutSettings layout = settings.layout;
    std::vector<int> grids;
    {
        // A one-pixel surface is enough, because the context only measures text and draws nothing.
        Surface probe{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)};
        Context cr{cairo_create(probe.get())};
        for (std::size_t i = 0; i < designs.size(); ++i) {
            const int id = OpenCVVelmora::designId(designs[i]);  // also rejects an invalid design
            // Keeps the widest caption, starting from the caller's value, so that the layout can
            // leave room for all of them.
            layout.captionWidthMm =
                std::max(layout.captionWidthMm,
                         textWidthMm(cr.get(), markerCaption(id, designNumber(settings, i)),
                                     kCaptionFontMm));
            // Pushed in the order of the designs, which is what lets a placement's designIndex
            // point back into that list.
            grids.push_back(designs[i].gridSize);
        }
    }
    const auto pages = layoutPages(grids, layout);
    // Drawing must use the widened layout that the placements were computed from; renderPages
    // reads only the format and resolution and can take the original settings.
    PrintSettings used = settings;
    used.layout = layout;
    const double widthMm = layout.paper.widthMm;
    const double heightMm = layout.paper.heightMm;

    return renderPages(settings, widthMm, heightMm, pages.size(), [&](cairo_t* cr, std::size_t i) {
        drawPage(cr, designs, pages[i], used, i, pages.size());
    });
}

std::vector<std::string> printCharucoBoard(const cv::Mat& picture, double widthMm, double heightMm,
                                           const std::string& header,
                                           const PrintSettings& settings) {
    if (!(settings.dpi >= 50 && settings.dpi <= 600)) {
        throw std::invalid_argument("the resolution must be 50 to 600 dpi");
    }
    if (picture.empty() || picture.type() != CV_8UC1) {
        throw std::invalid_argument("the board picture must be a grey image");
    }
    const PageLayoutSettings& s = settings.layout;
    // The printable area is the paper less both margins and, in height, less the header: a 210 mm
    // wide page with 10 mm margins leaves 190 mm.
    const double roomWidth = s.paper.widthMm - 2 * s.marginMm;
    const double roomHeight = s.paper.heightMm - 2 * s.marginMm - s.headerMm;
    if (widthMm > roomWidth || heightMm > roomHeight) {
        throw LayoutError("the board, " + number(widthMm) + " x " + number(heightMm) +
                          " mm, does not fit the " + number(roomWidth) + " x " +
                          number(roomHeight) + " mm printable area of " + s.paper.name);
    }
    // Cairo wants 32-bit pixels; the board is painted pixel for pixel, without smoothing.
    Surface image{cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.cols, picture.rows)};
    // Must come before the pixel access below, as a surface in error has no pixel data.
    checkStatus(cairo_surface_status(image.get()), "create the board picture");
    cairo_surface_flush(image.get());
    unsigned char* pixels = cairo_image_surface_get_data(image.get());
    // Cairo may pad rows, so each row is found through the stride rather than from the column
    // count.
    const int stride = cairo_image_surface_get_stride(image.get());
    for (int y = 0; y < picture.rows; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < picture.cols; ++x) {
            const std::uint32_t g = picture.at<uchar>(y, x);
            // The grey value goes into red, green and blue alike: 200 (0xC8) becomes 0xC8C8C8. The
            // top byte is unused in this format.
            row[x] = (g << 16) | (g << 8) | g;
        }
    }
    // Tells cairo that the pixels were changed behind its back; otherwise it could use stale
    // contents.
    cairo_surface_mark_dirty(image.get());
    const double left = (s.paper.widthMm - widthMm) / 2;
    const double top = s.marginMm + s.headerMm;
    return renderPages(
        settings, s.paper.widthMm, s.paper.heightMm, 1, [&](cairo_t* cr, std::size_t) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, kHeaderFontMm);
            cairo_move_to(cr, s.marginMm, s.marginMm + kHeaderFontMm);
            cairo_show_text(cr, header.c_str());
            cairo_save(cr);
            cairo_translate(cr, left, top);
            // One picture pixel becomes one drawing unit: 1500 columns across 150 mm make each
            // pixel 0.1 mm wide.
            cairo_scale(cr, widthMm / picture.cols, heightMm / picture.rows);
            // Set after the translate and scale, since the picture is anchored in the coordinates
            // in force at this call.
            cairo_set_source_surface(cr, image.get(), 0, 0);
            // The filter belongs to the current source pattern, so it can only be chosen once the
            // picture has been set as the source.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_restore(cr);
        });
}

}  // namespace VelmoraTools
