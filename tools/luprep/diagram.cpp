// -d: a PNG picture of the sparsity structure of A (left) and of the permuted matrix P A (right,
// row k of which is row iperm[k] of A). Each panel is a density image: a matrix of order n is
// drawn n x n pixels blown up to about 400 pixels when small, and downsampled into cells of
// ceil(n / 1000) rows and columns when large, darker where more entries fall. Diagonal
// positions without a stored nonzero are drawn red, so that the zero diagonals that the
// permutation fixes stand out.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/report.h"
#include "tool.h"

#ifdef LUPREP_HAVE_PNG
#include <png.h>
#endif

namespace luprep_tool {
namespace {

constexpr int64_t kMaxCells = 1000;  // largest panel side in cells (= pixels) when binned
constexpr int64_t kSmallSide = 400;  // a small matrix is blown up to about this many pixels
constexpr int64_t kMargin = 12;
constexpr int64_t kGap = 24;

struct Panel {
    int64_t cells = 0;                      // cells per side
    int64_t bin = 1;                        // matrix rows (and columns) per cell
    int64_t pixels_per_cell = 1;            // for small matrices
    std::vector<uint32_t> count;            // entries per cell, row-major
    std::vector<uint8_t> missing_diagonal;  // cell holds a zero diagonal position
};

Panel make_panel(const CSRMatrix &A, const int64_t *source_row) {
    Panel panel;
    const int64_t n = A.num_row;
    panel.bin = n > kMaxCells ? (n + kMaxCells - 1) / kMaxCells : 1;
    panel.cells = n > 0 ? (n + panel.bin - 1) / panel.bin : 1;
    panel.pixels_per_cell = n > 0 && n < kSmallSide ? kSmallSide / n : 1;
    panel.count.assign((size_t)(panel.cells * panel.cells), 0);
    panel.missing_diagonal.assign((size_t)(panel.cells * panel.cells), 0);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t r = source_row ? source_row[k] : k;
        bool has_diagonal = false;
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q) {
            const int64_t j = A.col_indices[q];
            ++panel.count[(size_t)((k / panel.bin) * panel.cells + j / panel.bin)];
            has_diagonal |= j == k && A.csr_values[q] != 0.0;
        }
        if (!has_diagonal)
            panel.missing_diagonal[(size_t)((k / panel.bin) * (panel.cells + 1))] = 1;
    }
    return panel;
}

// Paints panel into the RGB image (width w) with its top left corner at (x0, y0), inside a
// one-pixel grey frame.
void paint(const Panel &panel, std::vector<uint8_t> &rgb, int64_t w, int64_t x0, int64_t y0) {
    uint32_t densest = 1;
    for (const uint32_t c : panel.count) densest = c > densest ? c : densest;
    const double log_densest = std::log1p((double)densest);
    const int64_t side = panel.cells * panel.pixels_per_cell;
    auto put = [&](int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t *p = &rgb[(size_t)(3 * (y * w + x))];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    for (int64_t k = -1; k <= side; ++k) {  // frame
        put(x0 + k, y0 - 1, 160, 160, 160);
        put(x0 + k, y0 + side, 160, 160, 160);
        put(x0 - 1, y0 + k, 160, 160, 160);
        put(x0 + side, y0 + k, 160, 160, 160);
    }
    for (int64_t cy = 0; cy < panel.cells; ++cy)
        for (int64_t cx = 0; cx < panel.cells; ++cx) {
            const size_t cell = (size_t)(cy * panel.cells + cx);
            uint8_t r = 255, g = 255, b = 255;
            if (panel.missing_diagonal[cell]) {
                r = 220;
                g = 30;
                b = 30;
            } else if (panel.count[cell] > 0) {  // at least light grey, black when densest
                const double v = std::log1p((double)panel.count[cell]) / log_densest;
                r = g = b = (uint8_t)(190.0 * (1.0 - v));
            }
            for (int64_t py = 0; py < panel.pixels_per_cell; ++py)
                for (int64_t px = 0; px < panel.pixels_per_cell; ++px)
                    put(x0 + cx * panel.pixels_per_cell + px, y0 + cy * panel.pixels_per_cell + py,
                        r, g, b);
        }
}

#ifdef LUPREP_HAVE_PNG
// Writes the image with libpng; false (errno or a libpng failure) when it cannot.
bool write_png(const std::string &path, const std::vector<uint8_t> &rgb, int64_t w, int64_t h) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_const_bytep> rows((size_t)h);
    for (int64_t y = 0; y < h; ++y) rows[(size_t)y] = &rgb[(size_t)(3 * y * w)];
    volatile bool ok = false;                           // read after a longjmp
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {  // libpng reports errors by longjmp
        png_init_io(png, f);
        png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_rows(png, const_cast<png_bytepp>(rows.data()), (png_uint_32)h);
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}
#endif

}  // namespace

bool diagram_supported() {
#ifdef LUPREP_HAVE_PNG
    return true;
#else
    return false;
#endif
}

void write_diagram(const std::string &path, const CSRMatrix &A, const Pivoting &p) {
    const Panel original = make_panel(A, nullptr);
    const Panel permuted = make_panel(A, p.iperm);
    const int64_t side = original.cells * original.pixels_per_cell;
    const int64_t w = 2 * (kMargin + 1) + 2 * side + kGap + 2, h = 2 * (kMargin + 1) + side;
    std::vector<uint8_t> rgb((size_t)(3 * w * h), 255);
    paint(original, rgb, w, kMargin + 1, kMargin + 1);
    paint(permuted, rgb, w, kMargin + 1 + side + 2 + kGap, kMargin + 1);
#ifdef LUPREP_HAVE_PNG
    errno = 0;
    if (!write_png(path, rgb, w, h)) {
        const int error = errno;
        std::remove(path.c_str());
        LUPREP_FATAL("cannot write '%s': %s\n", path.c_str(),
                     error ? std::strerror(error) : "libpng failed");
    }
#else
    LUPREP_FATAL("-d needs libpng: this luprep was built without it\n");
#endif
}

}  // namespace luprep_tool
