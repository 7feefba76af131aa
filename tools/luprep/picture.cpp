// --picture: the structure of A and of B = P R A C side by side, drawn with cairo. Each entry is
// coloured by its magnitude on a log scale: in A relative to the largest magnitude of its row,
// in B the scaled magnitude |b_ij| itself (1 on the matched diagonal, at most 1 elsewhere). A
// matrix larger than a panel is binned: a pixel then stands for a square block of positions and
// shows the typical magnitude in it (the geometric mean of its nonzeros), so that the time is
// one pass over the entries and the
// picture stays the same size (a few hundred kilobytes) whatever n and nnz are. Magnitudes are
// drawn in half-decade steps, which the legend shows and which keeps the PNG small.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tool.h"

#ifdef LUPREP_HAVE_CAIRO
#include <cairo.h>
#ifdef LUPREP_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace luprep_tool {
namespace {

// ---- layout (pixels) ----
constexpr int kPanel = 480;  // side of a panel: small matrices are blown up, large ones binned
constexpr int kMargin = 24;
constexpr int kGap = 48;
constexpr int kTitleHeight = 40;
constexpr int kLabelHeight = 26;
constexpr int kLegendHeight = 86;
constexpr int kMinWidth = 640;
constexpr double kTitleFont = 18, kLabelFont = 13, kSmallFont = 11;
constexpr int kMinDecades = 3, kMaxDecades = 16;  // of the colour scale below 1

struct Rgb {
    double r, g, b;
};
constexpr Rgb kEmpty = {1, 1, 1};
constexpr Rgb kStoredZero = {0.80, 0.80, 0.80};
constexpr Rgb kMissingDiagonal = {0.89, 0.10, 0.11};
constexpr Rgb kInk = {0.10, 0.10, 0.10};
constexpr Rgb kFrame = {0.55, 0.55, 0.55};

// Sequential colours from faint (small magnitudes, t = 0) to dark (magnitude 1, t = 1).
Rgb colour_at(double t) {
    static const Rgb stops[] = {{0.93, 0.97, 0.69},
                                {0.50, 0.80, 0.73},
                                {0.25, 0.71, 0.77},
                                {0.11, 0.57, 0.75},
                                {0.05, 0.17, 0.52}};
    constexpr int last = (int)(sizeof stops / sizeof stops[0]) - 1;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const int k = t >= 1 ? last - 1 : (int)(t * last);
    const double u = t * last - k;
    return {stops[k].r + u * (stops[k + 1].r - stops[k].r),
            stops[k].g + u * (stops[k + 1].g - stops[k].g),
            stops[k].b + u * (stops[k + 1].b - stops[k].b)};
}

// ---- binning ----

// log10(m) for m > 0 to about 0.002, which is all that colours in half-decade steps need, at a
// fraction of the cost of std::log10 (a picture of 10^7 entries takes two of them per entry):
// the binary exponent, and a quadratic for the mantissa's logarithm on [1, 2).
double rough_log10(double m) {
    uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const int exponent = (int)((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;  // mantissa in [1, 2)
    double f;
    std::memcpy(&f, &bits, sizeof f);
    const double u = f - 1.0;
    const double log2_f = u * (1.3465553 - 0.3465553 * u);
    return (exponent + log2_f) * 0.30102999566398120;
}

// One panel's cells: per block the sum of log10 of its nonzero magnitudes and their count, and
// whether it holds a stored zero; per diagonal block whether it holds a diagonal position
// without a nonzero.
struct Cells {
    int64_t bin = 1;   // matrix rows (and columns) per cell
    int64_t side = 1;  // cells per side
    std::vector<float> log_sum;
    std::vector<uint32_t> count;
    std::vector<uint8_t> zero;
    std::vector<uint8_t> missing_diagonal;  // per diagonal cell

    // The drawn value of a cell: log10 of the geometric mean of its nonzeros, kNoEntry for an
    // empty cell, kZeroOnly for one that holds stored zeros only.
    double level(size_t cell) const {
        if (count[cell] > 0) return (double)log_sum[cell] / count[cell];
        return zero[cell] ? kZeroOnly : kNoEntry;
    }
    static constexpr double kNoEntry = 1e300, kZeroOnly = -1e300;
};

// Row k of the panel is row source_row[k] of A (null: k itself); magnitude(r, q) gives the
// drawn magnitude of stored entry q of row r.
template <typename Magnitude>
Cells bin_entries(const CSRMatrix &A, int64_t bin, const int64_t *source_row, Magnitude magnitude) {
    Cells c;
    const int64_t n = A.num_row;
    c.bin = bin;
    c.side = n > 0 ? (n + bin - 1) / bin : 1;
    const size_t cells = (size_t)(c.side * c.side);
    c.log_sum.assign(cells, 0.0f);
    c.count.assign(cells, 0);
    c.zero.assign(cells, 0);
    c.missing_diagonal.assign((size_t)c.side, 0);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t r = source_row ? source_row[k] : k;
        const size_t first = (size_t)((k / bin) * c.side);
        bool diagonal = false;
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q) {
            const int64_t j = A.col_indices[q];
            const double m = magnitude(r, q);
            const size_t cell = first + (size_t)(j / bin);
            if (m > 0) {
                c.log_sum[cell] += (float)rough_log10(m);
                ++c.count[cell];
            } else if (m == 0) {
                c.zero[cell] = 1;
            }
            diagonal |= j == k && A.csr_values[q] != 0.0;
        }
        if (!diagonal) c.missing_diagonal[(size_t)(k / bin)] = 1;
    }
    return c;
}

// The lowest level drawn in either panel (0 when none is below 1).
double lowest_level(const Cells &a, const Cells &b) {
    double lowest = 0.0;
    for (const Cells *c : {&a, &b})
        for (size_t cell = 0; cell < c->count.size(); ++cell)
            if (c->count[cell] > 0) lowest = std::fmin(lowest, c->level(cell));
    return lowest;
}

// ---- drawing ----

void set_colour(cairo_t *cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void text_at(cairo_t *cr, double x, double y, double size, const std::string &text,
             bool bold = false, bool centred = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    if (centred) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, text.c_str(), &e);
        x -= e.width / 2 + e.x_bearing;
    }
    set_colour(cr, kInk);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

uint32_t pixel(Rgb c) {
    return 0xff000000u | (uint32_t)std::lround(c.r * 255) << 16 |
           (uint32_t)std::lround(c.g * 255) << 8 | (uint32_t)std::lround(c.b * 255);
}

// The colour of a cell's level (log10 of its magnitude): half-decade steps over `decades`
// decades below 1.
uint32_t pixel_of(double level, int decades) {
    if (level == Cells::kNoEntry) return pixel(kEmpty);
    if (level == Cells::kZeroOnly) return pixel(kStoredZero);
    const double steps = 2.0 * decades;
    const double t = 1.0 + level / decades;
    return pixel(colour_at(std::round(t * steps) / steps));
}

// Paints the cells into a surface of one pixel per cell, then scales it onto the panel (side
// pixels wide) without smoothing.
void draw_panel(cairo_t *cr, const Cells &c, double x, double y, double side, int decades) {
    cairo_surface_t *cells =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, (int)c.side, (int)c.side);
    cairo_surface_flush(cells);
    unsigned char *data = cairo_image_surface_get_data(cells);
    const int stride = cairo_image_surface_get_stride(cells);
    const uint32_t red_pixel = pixel(kMissingDiagonal);
    for (int64_t row = 0; row < c.side; ++row) {
        uint32_t *line = reinterpret_cast<uint32_t *>(data + row * stride);
        for (int64_t col = 0; col < c.side; ++col)
            line[col] = pixel_of(c.level((size_t)(row * c.side + col)), decades);
        if (c.missing_diagonal[(size_t)row]) line[row] = red_pixel;
    }
    cairo_surface_mark_dirty(cells);

    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, side / (double)c.side, side / (double)c.side);
    cairo_set_source_surface(cr, cells, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(cells);

    set_colour(cr, kFrame);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x - 0.5, y - 0.5, side + 1, side + 1);
    cairo_stroke(cr);
}

std::string power_of_ten(int exponent) {
    return exponent == 0 ? "1" : "1e" + std::to_string(exponent);
}

// The colour bar from 1e-decades to 1 with a tick per decade (fewer when crowded), and the
// two special colours.
void draw_legend(cairo_t *cr, double x, double y, double width, int decades) {
    text_at(cr, x, y + 12, kSmallFont,
            "magnitude (A: relative to the largest of its row; B: |b_ij|), log scale");
    const double bar_y = y + 20, bar_h = 14;
    const int steps = 2 * decades;
    const double step_w = width / (steps + 1);
    for (int s = 0; s <= steps; ++s) {
        set_colour(cr, colour_at((double)s / steps));
        cairo_rectangle(cr, x + s * step_w, bar_y, std::ceil(step_w), bar_h);
        cairo_fill(cr);
    }
    set_colour(cr, kFrame);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x - 0.5, bar_y - 0.5, width + 1, bar_h + 1);
    cairo_stroke(cr);
    const int every = decades <= 8 ? 1 : decades <= 12 ? 2 : 4;
    for (int d = decades; d >= 0; --d) {
        if (d % every != 0 && d != decades) continue;
        const double tick = x + (2 * (decades - d) + 0.5) * step_w;
        text_at(cr, tick, bar_y + bar_h + 13, kSmallFont, power_of_ten(-d), false, true);
    }
    const double key_y = bar_y + bar_h + 24;
    const struct {
        Rgb colour;
        const char *name;
    } keys[] = {{kStoredZero, "stored zero"},
                {kMissingDiagonal, "diagonal without a nonzero"},
                {kEmpty, "no entry"}};
    double key_x = x;
    for (const auto &key : keys) {
        set_colour(cr, key.colour);
        cairo_rectangle(cr, key_x, key_y, 12, 12);
        cairo_fill_preserve(cr);
        set_colour(cr, kFrame);
        cairo_stroke(cr);
        text_at(cr, key_x + 18, key_y + 10, kSmallFont, key.name);
        cairo_text_extents_t e;
        cairo_text_extents(cr, key.name, &e);
        key_x += 18 + e.x_advance + 24;
    }
}

cairo_status_t to_stream(void *closure, const unsigned char *data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE *>(closure)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool write_picture(std::FILE *out, const CSRMatrix &A, const luprep_pivot_result &p,
                   const Facts &facts) {
    const int64_t n = A.num_row;
    const int64_t bin = n > kPanel ? (n + kPanel - 1) / kPanel : 1;

    std::vector<double> row_max((size_t)n, 0.0);
    for (int64_t r = 0; r < n; ++r)
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q)
            row_max[(size_t)r] = std::fmax(row_max[(size_t)r], std::fabs(A.csr_values[q]));
    const Cells original = bin_entries(A, bin, nullptr, [&](int64_t r, int64_t q) {
        return row_max[(size_t)r] > 0 ? std::fabs(A.csr_values[q]) / row_max[(size_t)r] : 0.0;
    });
    const Cells scaled = bin_entries(A, bin, p.iperm, [&](int64_t r, int64_t q) {
        return std::fabs(p.row_scale[r] * A.csr_values[q] * p.col_scale[A.col_indices[q]]);
    });
    int decades = (int)std::ceil(-lowest_level(original, scaled) - 1e-9);
    decades = decades < kMinDecades ? kMinDecades : decades > kMaxDecades ? kMaxDecades : decades;

    const int side = kPanel;
    const int panels_width = 2 * side + kGap;
    const int width = std::max(kMinWidth, panels_width + 2 * kMargin);
    const int height = kTitleHeight + kLabelHeight + side + kLegendHeight + 2 * kMargin;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);
    set_colour(cr, kEmpty);
    cairo_paint(cr);

    const double left = (width - panels_width) / 2.0, top = kMargin;
    text_at(cr, width / 2.0, top + 22, kTitleFont,
            facts.name + ": n = " + with_commas(n) + ", nnz = " + with_commas(A.nnz), true, true);
    const double panel_y = top + kTitleHeight + kLabelHeight;
    const double second_x = left + side + kGap;
    text_at(cr, left + side / 2.0, panel_y - 9, kLabelFont, "original A", true, true);
    text_at(cr, second_x + side / 2.0, panel_y - 9, kLabelFont, "permuted and scaled B = P R A C",
            true, true);
    draw_panel(cr, original, left, panel_y, side, decades);
    draw_panel(cr, scaled, second_x, panel_y, side, decades);
    if (bin > 1)
        text_at(cr, width / 2.0, panel_y + side + 16, kSmallFont,
                "each pixel: a block of " + with_commas(bin) + " x " + with_commas(bin) +
                    " positions, coloured by the geometric mean of its magnitudes",
                false, true);
    draw_legend(cr, kMargin, panel_y + side + 26, width - 2.0 * kMargin, decades);

    const bool ok =
        cairo_status(cr) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_write_to_png_stream(surface, to_stream, out) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Release cairo's and fontconfig's font caches, so that a leak checker sees none.
    cairo_debug_reset_static_data();
#ifdef LUPREP_HAVE_FONTCONFIG
    FcFini();
#endif
    return ok;
}

bool picture_supported() {
    return true;
}

}  // namespace luprep_tool

#else  // built without cairo

namespace luprep_tool {

bool picture_supported() {
    return false;
}
bool write_picture(std::FILE *, const CSRMatrix &, const luprep_pivot_result &, const Facts &) {
    return false;
}

}  // namespace luprep_tool

#endif
