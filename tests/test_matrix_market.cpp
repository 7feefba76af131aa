// Matrix Market reader: banners, layout, expansion, the order rules, repeats and zeros, .gz
// input, and one clear line for every malformed file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <luprep/matrix_market.h>

#include "io/mm_decimal.h"
#include "testing/scratch_dir.h"

namespace {

// A row of the result as (column, value) pairs in storage order.
using Row = std::vector<std::pair<int64_t, double>>;

std::vector<Row> rows_of(const CSRMatrix &A) {
    std::vector<Row> rows((size_t)A.num_row);
    for (int64_t i = 0; i < A.num_row; ++i)
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k)
            rows[(size_t)i].push_back({A.col_indices[k], A.csr_values[k]});
    return rows;
}

// luprep_mm_read with the default options; message receives the error's one-line report ("" on
// success).
int read_reporting(const char *path, CSRMatrix *A, luprep_mm_info *info, char (&message)[512]) {
    luprep_error error;
    const int status = luprep_mm_read(path, nullptr, A, info, &error);
    std::snprintf(message, sizeof message, "%s", error.message);
    return status;
}

// Writes files into a private temporary directory and reads them back.
class MatrixMarketTest : public ::testing::Test {
   protected:
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }

    std::string write_gz(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        gzFile gz = gzopen(path.c_str(), "wb");
        EXPECT_NE(gz, nullptr);
        gzwrite(gz, text.data(), (unsigned)text.size());
        gzclose(gz);
        return path;
    }

    // Reads text as a file; fails the test when the reader refuses it.
    std::vector<Row> read(const std::string &text, luprep_mm_info *info = nullptr) {
        return read_path(write("m.mtx", text), info);
    }

    std::vector<Row> read_path(const std::string &path, luprep_mm_info *info = nullptr) {
        CSRMatrix A{};
        char message[512];
        const int status =
            read_reporting(path.c_str(), &A, info, message);
        EXPECT_EQ(status, LUPREP_OK) << message;
        if (status != LUPREP_OK) return {};
        EXPECT_EQ(A.num_row, A.num_col);
        EXPECT_EQ(A.row_pointers[0], 0);
        EXPECT_EQ(A.row_pointers[A.num_row], A.nnz);
        std::vector<Row> rows = rows_of(A);
        luprep_free_csr_matrix(&A);
        return rows;
    }

    const luprep_test::ScratchDir scratch_;
    const std::string dir_ = scratch_.path();
};

const char *kRealGeneral = "%%MatrixMarket matrix coordinate real general\n";

TEST_F(MatrixMarketTest, EachFieldOfTheBanner) {
    luprep_mm_info info;
    EXPECT_EQ(read(std::string(kRealGeneral) + "2 2 2\n1 1 -2.5e1\n2 2 .5\n", &info),
              (std::vector<Row>{{{0, -25.0}}, {{1, 0.5}}}));
    EXPECT_STREQ(info.field, "real");
    EXPECT_STREQ(info.symmetry, "general");
    EXPECT_EQ(info.complex_magnitudes, 0);

    EXPECT_EQ(
        read("%%MatrixMarket matrix coordinate integer general\n2 2 2\n1 2 -7\n2 1 +3\n", &info),
        (std::vector<Row>{{{1, -7.0}}, {{0, 3.0}}}));
    EXPECT_STREQ(info.field, "integer");

    EXPECT_EQ(read("%%MatrixMarket matrix coordinate pattern general\n2 2 2\n1 2\n2 2\n", &info),
              (std::vector<Row>{{{1, 1.0}}, {{1, 1.0}}}));
    EXPECT_STREQ(info.field, "pattern");

    EXPECT_EQ(
        read("%%MatrixMarket matrix coordinate complex general\n2 2 2\n1 1 3 -4\n2 2 0 2\n", &info),
        (std::vector<Row>{{{0, 5.0}}, {{1, 2.0}}}));
    EXPECT_STREQ(info.field, "complex");
    EXPECT_EQ(info.complex_magnitudes, 1);

    // The words of the banner are compared without regard to case.
    EXPECT_EQ(read("%%matrixmarket MATRIX Coordinate REAL General\n1 1 1\n1 1 4\n"),
              (std::vector<Row>{{{0, 4.0}}}));
}

TEST_F(MatrixMarketTest, CommentsBlankLinesAndLineEndings) {
    luprep_mm_info info;
    const std::string text = std::string(kRealGeneral) +
                             "% a comment\n\n   \n%another\n"
                             "  2\t2   3  \r\n"
                             "% between entries\n"
                             "1\t1\t1.0\r\n"
                             "\n"
                             "  2 1 2.0   \n"
                             "%\n"
                             "2 2 3.0";  // the last line has no newline
    EXPECT_EQ(read(text, &info), (std::vector<Row>{{{0, 1.0}}, {{0, 2.0}, {1, 3.0}}}));
    EXPECT_EQ(info.lines, 12);
    EXPECT_EQ(info.bytes_read, (int64_t)text.size());
    EXPECT_EQ(info.declared_entries, 3);
    EXPECT_EQ(info.compressed, 0);
}

TEST_F(MatrixMarketTest, EmptyMatrix) {
    luprep_mm_info info;
    EXPECT_TRUE(read(std::string(kRealGeneral) + "0 0 0\n", &info).empty());
    EXPECT_EQ(info.expanded_entries, 0);
}

// Each symmetry expands the stored triangle; the diagonal is not mirrored.
TEST_F(MatrixMarketTest, ExpansionOfEachSymmetry) {
    const std::string body = "3 3 3\n1 1 2\n3 1 -5\n2 2 4\n";
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate real symmetric\n" + body),
              (std::vector<Row>{{{0, 2.0}, {2, -5.0}}, {{1, 4.0}}, {{0, -5.0}}}));
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate pattern symmetric\n3 3 2\n1 1\n3 1\n"),
              (std::vector<Row>{{{0, 1.0}, {2, 1.0}}, {}, {{0, 1.0}}}));
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 3\n3 2 "
                   "-1.5\n"),
              (std::vector<Row>{{{1, -3.0}}, {{0, 3.0}, {2, 1.5}}, {{1, -1.5}}}));
    // Hermitian: the mirror is the conjugate, so both magnitudes are |3 + 4i| = 5.
    luprep_mm_info info;
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate complex hermitian\n2 2 2\n1 1 7 0\n2 1 3 "
                   "4\n",
                   &info),
              (std::vector<Row>{{{0, 7.0}, {1, 5.0}}, {{0, 5.0}}}));
    EXPECT_EQ(info.expanded_entries, 3);
    EXPECT_STREQ(info.symmetry, "hermitian");
}

// Skew and hermitian complex files: repeats are summed as complex numbers before the
// magnitude is taken, with the mirror negated (skew) or conjugated (hermitian).
TEST_F(MatrixMarketTest, ComplexRepeatsAreSummedBeforeTheMagnitude) {
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate complex skew-symmetric\n2 2 2\n2 1 3 0\n2 1 "
                   "0 4\n"),
              (std::vector<Row>{{{1, 5.0}}, {{0, 5.0}}}));
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate complex general\n1 1 2\n1 1 3 4\n1 1 -3 "
                   "-4\n"),
              (std::vector<Row>{{{0, 0.0}}}));
}

// Each row keeps file order; a mirrored entry takes its place when its original is read.
TEST_F(MatrixMarketTest, StorageOrderFollowsTheFile) {
    EXPECT_EQ(read(std::string(kRealGeneral) + "3 3 4\n2 1 1\n1 3 2\n2 2 3\n1 1 4\n"),
              (std::vector<Row>{{{2, 2.0}, {0, 4.0}}, {{0, 1.0}, {1, 3.0}}, {}}));
    // Symmetric, column by column: row 0 receives the mirror of (3,1) after its diagonal, and
    // row 1 receives the mirror of (3,2) after (2,2); row 2 gets its entries in file order.
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate real symmetric\n3 3 5\n"
                   "1 1 1\n3 1 2\n2 2 3\n3 2 4\n3 3 5\n"),
              (std::vector<Row>{
                  {{0, 1.0}, {2, 2.0}}, {{1, 3.0}, {2, 4.0}}, {{0, 2.0}, {1, 4.0}, {2, 5.0}}}));
    // The mirror of an earlier line comes before a later entry of the same row.
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 6\n1 1 7\n"),
              (std::vector<Row>{{{1, 6.0}, {0, 7.0}}, {{0, 6.0}}}));
}

// A repeated coordinate is summed into its first occurrence, in file order, and counted.
TEST_F(MatrixMarketTest, RepeatsAreSummedInFileOrderAndCounted) {
    luprep_mm_info info;
    EXPECT_EQ(
        read(std::string(kRealGeneral) + "2 2 5\n1 2 0.5\n1 1 1\n2 2 2\n1 2 0.25\n1 2 0.125\n",
             &info),
        (std::vector<Row>{{{1, 0.875}, {0, 1.0}}, {{1, 2.0}}}));
    EXPECT_EQ(info.repeats_summed, 2);
    EXPECT_EQ(info.expanded_entries, 5);
    // (1e16 + 1) - 1e16 is 0 in double precision: the sum is taken in file order, and a sum
    // that comes to zero is kept as an explicit zero.
    EXPECT_EQ(read(std::string(kRealGeneral) + "1 1 3\n1 1 1e16\n1 1 1\n1 1 -1e16\n", &info),
              (std::vector<Row>{{{0, 0.0}}}));
    EXPECT_EQ(info.explicit_zeros, 1);
    // A repeat right behind an empty row, in a file written row by row.
    EXPECT_EQ(read(std::string(kRealGeneral) + "3 3 3\n1 3 1\n3 1 2\n3 1 4\n", &info),
              (std::vector<Row>{{{2, 1.0}}, {}, {{0, 6.0}}}));
    EXPECT_EQ(info.repeats_summed, 1);
    // In a symmetric file a repeated off-diagonal entry repeats its mirror too.
    EXPECT_EQ(read("%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n2 1 1\n2 1 2\n", &info),
              (std::vector<Row>{{{1, 3.0}}, {{0, 3.0}}}));
    EXPECT_EQ(info.repeats_summed, 2);
}

TEST_F(MatrixMarketTest, ExplicitZerosAreKept) {
    luprep_mm_info info;
    EXPECT_EQ(read(std::string(kRealGeneral) + "2 2 3\n1 1 0\n1 2 -0.0\n2 2 1\n", &info),
              (std::vector<Row>{{{0, 0.0}, {1, 0.0}}, {{1, 1.0}}}));
    EXPECT_EQ(info.explicit_zeros, 2);
}

// Values are converted with correct rounding, and a subnormal value is a finite number.
TEST_F(MatrixMarketTest, ValuesAreCorrectlyRounded) {
    const std::vector<Row> rows = read(std::string(kRealGeneral) +
                                       "4 4 4\n1 1 0.1\n2 2 2.2250738585072011e-308\n"
                                       "3 3 4.9406564584124654e-324\n4 4 1.7976931348623157e308\n");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0].second, 0.1);
    EXPECT_EQ(rows[1][0].second, 2.2250738585072011e-308);
    EXPECT_EQ(rows[2][0].second, 4.9406564584124654e-324);
    EXPECT_EQ(rows[3][0].second, 1.7976931348623157e308);
}

TEST_F(MatrixMarketTest, GzipInput) {
    const std::string text =
        "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n1 1 "
        "2\n2 1 3\n";
    luprep_mm_info info;
    EXPECT_EQ(read_path(write_gz("m.mtx.gz", text), &info),
              (std::vector<Row>{{{0, 2.0}, {1, 3.0}}, {{0, 3.0}}}));
    EXPECT_EQ(info.compressed, 1);
    EXPECT_EQ(info.bytes_read, (int64_t)text.size());
}

// Large enough that lines straddle the reader's chunks, and in orders that need the row sort
// (from the first line, or after a long stretch of rows in order with empty rows between), with
// each symmetry, and with mostly repeated diagonal lines (which take the reader's other way of
// placing mirrors): the result must match a direct rendering of the order rules, every value
// as std::from_chars reads its text (values of all sizes, up to 17 digits; sums in file order;
// complex magnitudes after the sums).
TEST_F(MatrixMarketTest, RandomFileMatchesTheOrderRules) {
    struct Variant {
        const char *name;
        const char *field;
        const char *symmetry;
        int64_t n;
        int64_t rows_in_order;  // lines, from the first, whose rows never decrease
        unsigned diagonal;      // percent of the lines made diagonal entries
    };
    const Variant variants[] = {
        {"general", "real", "general", 600, 0, 0},
        {"symmetric", "real", "symmetric", 600, 0, 0},
        {"pattern", "pattern", "general", 600, 0, 0},
        {"sorted first", "real", "general", 3000, 150000, 0},
        {"pattern sorted first", "pattern", "general", 3000, 400000, 0},
        {"pattern symmetric", "pattern", "symmetric", 600, 0, 0},
        {"skew", "real", "skew-symmetric", 600, 0, 0},
        {"hermitian", "complex", "hermitian", 600, 0, 0},
        {"symmetric, mostly diagonal", "real", "symmetric", 600, 0, 90},
        {"hermitian, mostly diagonal", "complex", "hermitian", 600, 0, 90},
    };
    const char *formats[] = {"%.17g", "%.16g", "%.6g", "%.0f"};
    for (const Variant &variant : variants) {
        std::mt19937_64 rng(std::hash<std::string>()(variant.name));
        const std::string field = variant.field, symmetry = variant.symmetry;
        const bool pattern = field == "pattern", complex = field == "complex";
        const bool mirrored = symmetry != "general";
        const int64_t n = variant.n, entries = pattern ? 700000 : 200000;
        std::string text = "%%MatrixMarket matrix coordinate " + field + " " + symmetry + "\n" +
                           std::to_string(n) + " " + std::to_string(n) + " " +
                           std::to_string(entries) + "\n";
        // The expected rows as (column, real part, imaginary part).
        std::vector<std::vector<std::tuple<int64_t, double, double>>> rows((size_t)n);
        std::vector<int32_t> where((size_t)(n * n), -1);  // [i * n + j]: position in row i
        int64_t expanded = 0;
        auto add = [&](int64_t i, int64_t j, double re, double im) {
            ++expanded;
            auto &row = rows[(size_t)i];
            int32_t &position = where[(size_t)(i * n + j)];
            if (position < 0) {
                position = (int32_t)row.size();
                row.push_back({j, re, im});
            } else {
                std::get<1>(row[(size_t)position]) += re;
                std::get<2>(row[(size_t)position]) += im;
            }
        };
        char line[400];  // room for any "%.0f" value, so no output can be cut
        // Appends a random value to line (after a blank) and returns it as from_chars reads it.
        auto value = [&](int &length, bool zero) {
            const double magnitude = std::ldexp((double)(rng() >> 11), (int)(rng() % 80) - 93);
            line[length++] = ' ';
            const char *start = line + length;
            const char *format = zero ? "0" : formats[rng() % 4];
            const double value = rng() % 2 ? magnitude : -magnitude;
            const size_t room = sizeof line - (size_t)length;
            length += zero ? std::snprintf(line + length, room, "0")
                           : std::snprintf(line + length, room, format, value);
            double v;
            std::from_chars(start, line + length, v);
            return v;
        };
        for (int64_t k = 0; k < entries; ++k) {
            int64_t i = (int64_t)(rng() % n), j = (int64_t)(rng() % n);
            if (k < variant.rows_in_order) i = k * n / variant.rows_in_order;  // rows skipped
            if (mirrored && j > i) std::swap(i, j);
            if (rng() % 100 < variant.diagonal) j = i;
            int length =
                std::snprintf(line, sizeof line, "%lld %lld", (long long)i + 1, (long long)j + 1);
            double re = 1.0, im = 0.0;
            if (!pattern) re = value(length, symmetry == "skew-symmetric" && i == j);
            if (complex) im = value(length, symmetry == "hermitian" && i == j);
            text.append(line, (size_t)length).push_back('\n');
            add(i, j, re, im);
            if (mirrored && i != j) {
                if (symmetry == "skew-symmetric")
                    add(j, i, -re, -im);
                else if (symmetry == "hermitian")
                    add(j, i, re, -im);
                else
                    add(j, i, re, im);
            }
        }
        std::vector<Row> expected((size_t)n);
        int64_t nnz = 0, zeros = 0;
        for (int64_t i = 0; i < n; ++i)
            for (const auto &[j, re, im] : rows[(size_t)i]) {
                expected[(size_t)i].push_back({j, complex ? std::hypot(re, im) : re});
                ++nnz;
                zeros += expected[(size_t)i].back().second == 0.0;
            }
        ASSERT_GT(text.size(), (size_t)4 << 20) << variant.name;  // more than one read chunk
        luprep_mm_info info{};
        EXPECT_EQ(read(text, &info), expected) << variant.name;
        EXPECT_EQ(info.declared_entries, entries) << variant.name;
        EXPECT_EQ(info.expanded_entries, expanded) << variant.name;
        EXPECT_EQ(info.repeats_summed, expanded - nnz) << variant.name;
        EXPECT_EQ(info.explicit_zeros, zeros) << variant.name;
        EXPECT_EQ(info.complex_magnitudes, complex ? 1 : 0) << variant.name;
        EXPECT_EQ(info.bytes_read, (int64_t)text.size()) << variant.name;
    }
}

TEST_F(MatrixMarketTest, LongCommentLines) {
    const std::string comment = "%" + std::string((size_t)5 << 20, 'x') + "\n";
    EXPECT_EQ(read(std::string(kRealGeneral) + comment + "1 1 1\n" + comment + "1 1 9\n"),
              (std::vector<Row>{{{0, 9.0}}}));
}

TEST_F(MatrixMarketTest, FreeIsIdempotent) {
    CSRMatrix A{};
    const std::string path = write("m.mtx", std::string(kRealGeneral) + "1 1 1\n1 1 1\n");
    ASSERT_EQ(luprep_mm_read(path.c_str(), nullptr, &A, nullptr, nullptr), LUPREP_OK);
    luprep_free_csr_matrix(&A);
    EXPECT_EQ(A.row_pointers, nullptr);
    EXPECT_EQ(A.nnz, 0);
    luprep_free_csr_matrix(&A);
    luprep_free_csr_matrix(nullptr);
}

// ---- the value shortcuts give exactly what std::from_chars gives ----

// Runs parse_decimal_fast on `text` (followed by '\n' and zero padding, as in the reader's
// chunk) and, when it takes the number, compares end and bits with std::from_chars. Returns
// whether it took the number.
class DecimalCheck {
   public:
    explicit DecimalCheck(luprep::io::Shortcuts shortcuts) : shortcuts_(shortcuts) {}

    bool check(const char *text, size_t length) {
        char buffer[160] = {};  // zeros behind the text: the padding of the reader's chunk
        if (length + 1 + luprep::io::kPad > sizeof buffer) return false;
        std::memcpy(buffer, text, length);
        buffer[length] = '\n';
        const char *p = buffer;
        double fast = 0.0;
        if (!luprep::io::parse_decimal_fast(p, shortcuts_, &fast)) {
            EXPECT_EQ(p, buffer) << text;
            return false;
        }
        double exact = 0.0;
        const std::from_chars_result r = std::from_chars(buffer, buffer + length, exact);
        EXPECT_TRUE(r.ec == std::errc()) << std::string(text, length);
        EXPECT_EQ(p, r.ptr) << std::string(text, length);
        uint64_t a, b;
        std::memcpy(&a, &fast, 8);
        std::memcpy(&b, &exact, 8);
        if (a != b && ++mismatches_ <= 10)
            ADD_FAILURE() << std::string(text, length) << ": shortcut " << fast << " (bits "
                          << std::hex << a << "), from_chars " << exact << " (bits " << b << ")";
        return true;
    }
    bool check(const std::string &text) { return check(text.data(), text.size()); }

   private:
    luprep::io::Shortcuts shortcuts_;
    int mismatches_ = 0;
};

// Millions of decimal strings of every form: signs, leading zeros, points anywhere, 0 to 24
// digits on either side (so 17 to 20 significant digits too), exponents of every size.
TEST(DecimalShortcuts, RandomFormsMatchFromChars) {
    const luprep::io::Shortcuts shortcuts = luprep::io::decimal_shortcuts();
    ASSERT_NE(shortcuts, luprep::io::Shortcuts::kNone);
    DecimalCheck check(shortcuts);
    std::mt19937_64 rng(2024);
    int64_t taken = 0;
    const int64_t count = 3000000;
    char text[96];
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t r = rng();
        size_t n = 0;
        if (r % 4 == 0) text[n++] = '-';
        const int zeros = (int)(r >> 2 & 7) < 2 ? (int)(r >> 5 & 3) : 0;
        for (int z = 0; z < zeros; ++z) text[n++] = '0';
        const int whole = (int)(rng() % 21);
        for (int d = 0; d < whole; ++d) text[n++] = (char)('0' + rng() % 10);
        if (r >> 7 & 1) {
            text[n++] = '.';
            if (r >> 8 & 1)  // zeros after the point
                for (int z = (int)(r >> 9 & 7); z > 0; --z) text[n++] = '0';
            for (int d = (int)(rng() % 25); d > 0; --d) text[n++] = (char)('0' + rng() % 10);
        }
        if ((r >> 12 & 3) == 0) {
            text[n++] = (r >> 14 & 1) ? 'e' : 'E';
            if (r >> 15 & 1) text[n++] = (r >> 16 & 1) ? '-' : '+';
            const int digits = 1 + (int)(r >> 17 & 3);
            for (int d = 0; d < digits; ++d) text[n++] = (char)('0' + rng() % 10);
        }
        taken += check.check(text, n);
    }
    EXPECT_GT(taken, count / 4);  // the shortcuts are exercised
}

// Doubles as files hold them: printed with 15 to 17 significant digits ("%.16g" is the common
// form, "%.16e" that of NumPy and SciPy), from random bits and from values near 1.
TEST(DecimalShortcuts, PrintedDoublesMatchFromChars) {
    DecimalCheck check(luprep::io::decimal_shortcuts());
    std::mt19937_64 rng(7);
    const char *formats[] = {"%.15g", "%.16g", "%.17g", "%.16e", "%.3f", "%g"};
    int64_t taken = 0, count = 0;
    for (int k = 0; k < 200000; ++k) {
        double values[2];
        uint64_t bits = rng();
        std::memcpy(&values[0], &bits, 8);  // any double: mostly far exponents (slow to print)
        values[1] = std::ldexp((double)(rng() >> 11) / 9007199254740992.0, (int)(rng() % 60) - 30);
        for (double v : values) {
            if (!std::isfinite(v) || (v == values[0] && k % 16 != 0)) continue;
            for (const char *format : formats) {
                if (std::fabs(v) > 1e30 && std::strchr(format, 'f')) continue;  // long to print
                char text[64];
                const int n = std::snprintf(text, sizeof text, format, v);
                ASSERT_LT(n, (int)sizeof text) << format;
                taken += check.check(text, (size_t)n);
                ++count;
            }
        }
    }
    EXPECT_GT(taken, count / 3);
}

// The hard cases of the long double step: decimal strings at or next to the halfway point
// between two neighbouring doubles, where rounding twice could go the wrong way.
TEST(DecimalShortcuts, HalfwayCasesMatchFromChars) {
    DecimalCheck check(luprep::io::decimal_shortcuts());
    // Exact halfway points that are integers of up to 19 digits: 2^k + 2^(k-53).
    for (int k = 53; k < 64; ++k) {
        const uint64_t w = ((uint64_t)1 << k) + ((uint64_t)1 << (k - 53));
        for (const uint64_t v : {w, w - 1, w + 1}) {
            check.check(std::to_string(v));
            check.check(std::to_string(v) + ".0");
            check.check("0." + std::to_string(v) + "e19");
        }
    }
    // Halfway points of random doubles (exact in long double), written with 17 to 19
    // significant digits, so just below, at or just above the halfway point.
    std::mt19937_64 rng(99);
    for (int k = 0; k < 300000; ++k) {
        const double d =
            std::ldexp(1.0 + (double)(rng() >> 12) / 4503599627370496.0, (int)(rng() % 120) - 60);
        const long double halfway = ((long double)d + (long double)std::nextafter(d, 2 * d)) / 2;
        for (int digits = 17; digits <= 19; ++digits) {
            char text[64];
            const int n = std::snprintf(text, sizeof text, "%.*Lg", digits, halfway);
            check.check(text, (size_t)n);
        }
    }
}

// What the shortcuts do not take: std::from_chars decides those.
TEST(DecimalShortcuts, LeavesTheRestToFromChars) {
    DecimalCheck check(luprep::io::decimal_shortcuts());
    for (const char *text :
         {"", "-", ".", "-.", "+1", "inf", "-nan", "1e", "1e+", "1e-x", "1e12345",
          "12345678901234567890123", "0.000000000000000000000001", "1e-300", "1e300"})
        EXPECT_FALSE(check.check(text, std::strlen(text))) << text;
    // These are taken, and stop where from_chars stops.
    for (const char *text : {"1.5x", "2e5e", "0x1p3", "7.", ".25", "-0", "-0.0e0", "00012.50"})
        EXPECT_TRUE(check.check(text, std::strlen(text))) << text;
}

// With another rounding mode the shortcuts are off, and the reader gives what from_chars gives
// in that mode.
TEST_F(MatrixMarketTest, OtherRoundingModesLeaveValuesToFromChars) {
    const char *values[] = {"0.1", "-2.7182818284590452", "1e-5", "123456789.123456789", "1e22"};
    std::string text = std::string(kRealGeneral) + "5 5 5\n";
    for (int k = 0; k < 5; ++k)
        text += std::to_string(k + 1) + " " + std::to_string(k + 1) + " " + values[k] + "\n";
    const std::string path = write("m.mtx", text);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    EXPECT_EQ(luprep::io::decimal_shortcuts(), luprep::io::Shortcuts::kNone);
    const std::vector<Row> rows = read_path(path);
    std::vector<double> expected;
    for (const char *v : values) {
        double x;
        std::from_chars(v, v + std::strlen(v), x);
        expected.push_back(x);
    }
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(rows.size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(rows[(size_t)k][0].second, expected[(size_t)k]) << k;
}

// ---- malformed input: one clear line naming the file, the line and what is wrong ----

struct Malformed {
    const char *name;
    std::string text;
    int status;
    std::string reason;  // after "PATH:"
};

std::vector<Malformed> malformed_cases() {
    const std::string rg = kRealGeneral;
    const std::string banner_form = "\"%%MatrixMarket matrix coordinate FIELD SYMMETRY\"";
    const std::string size_form =
        "size line must be three non-negative integers \"rows columns entries\", found ";
    return {
        {"empty", "", LUPREP_MM_ERR_BANNER, "1: empty file: no Matrix Market banner"},
        {"no_banner", "3 3 1\n1 1 1\n", LUPREP_MM_ERR_BANNER,
         "1: no Matrix Market banner: the first line must be " + banner_form},
        {"binary", std::string("\x01\x8b\0\0garbage", 11), LUPREP_MM_ERR_BANNER,
         "1: no Matrix Market banner: the first line must be " + banner_form},
        // gzip is recognised by its magic bytes, whatever the name: these are not deflate data.
        {"gzip_by_content", std::string("\x1f\x8b\0\0garbage", 11), LUPREP_MM_ERR_READ,
         "1: compressed data is corrupt"},
        {"incomplete_banner", "%%MatrixMarket matrix coordinate real\n", LUPREP_MM_ERR_BANNER,
         "1: incomplete banner: expected " + banner_form},
        {"vector", "%%MatrixMarket vector coordinate real general\n", LUPREP_MM_ERR_BANNER,
         "1: unsupported object 'vector' in the banner (only 'matrix' is read)"},
        {"array", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n",
         LUPREP_MM_ERR_ARRAY_FORMAT,
         "1: array (dense) format is not supported; only coordinate files are read"},
        {"unknown_format", "%%MatrixMarket matrix sparse real general\n", LUPREP_MM_ERR_BANNER,
         "1: unknown format 'sparse' in the banner (expected 'coordinate')"},
        {"unknown_field", "%%MatrixMarket matrix coordinate double general\n", LUPREP_MM_ERR_BANNER,
         "1: unknown field 'double' in the banner (expected real, integer, pattern or complex)"},
        {"unknown_symmetry", "%%MatrixMarket matrix coordinate real upper\n", LUPREP_MM_ERR_BANNER,
         "1: unknown symmetry 'upper' in the banner (expected general, symmetric, "
         "skew-symmetric or hermitian)"},
        {"extra_banner_word", "%%MatrixMarket matrix coordinate real general extra\n",
         LUPREP_MM_ERR_BANNER, "1: unexpected word 'extra' after the banner"},
        {"pattern_skew", "%%MatrixMarket matrix coordinate pattern skew-symmetric\n",
         LUPREP_MM_ERR_BANNER,
         "1: a pattern matrix cannot be skew-symmetric (only general or symmetric)"},
        {"hermitian_real", "%%MatrixMarket matrix coordinate real hermitian\n",
         LUPREP_MM_ERR_BANNER, "1: hermitian symmetry needs the complex field"},
        {"no_size_line", rg + "% only a comment\n\n", LUPREP_MM_ERR_SIZE_LINE,
         "3: file ends before the size line"},
        {"not_square", "%%MatrixMarket matrix coordinate real symmetric\n3 4 1\n1 1 1\n",
         LUPREP_MM_ERR_NOT_SQUARE, "2: matrix is 3 x 4; a symmetric matrix must be square"},
        {"column_beyond_rectangle", rg + "4 3 1\n4 4 1\n", LUPREP_MM_ERR_INDEX,
         "3: column index 4 is outside 1 .. 3"},
        {"size_two_numbers", rg + "3 3\n", LUPREP_MM_ERR_SIZE_LINE, "2: " + size_form + "'3 3'"},
        {"size_not_a_number", rg + "3 3 x\n", LUPREP_MM_ERR_SIZE_LINE,
         "2: " + size_form + "'3 3 x'"},
        {"size_negative", rg + "-3 -3 1\n", LUPREP_MM_ERR_SIZE_LINE,
         "2: " + size_form + "'-3 -3 1'"},
        {"size_extra", rg + "3 3 1 1\n", LUPREP_MM_ERR_SIZE_LINE, "2: " + size_form + "'3 3 1 1'"},
        {"size_overflow", rg + "99999999999999999999 99999999999999999999 1\n",
         LUPREP_MM_ERR_OVERFLOW,
         "2: number of rows 99999999999999999999 in the size line does not fit in 64 bits"},
        {"size_too_large", rg + "9223372036854775807 9223372036854775807 1\n",
         LUPREP_MM_ERR_OVERFLOW,
         "2: order 9223372036854775807 is too large for the row pointer array"},
        {"entries_too_large", rg + "3 3 9223372036854775807\n", LUPREP_MM_ERR_OVERFLOW,
         "2: entry count 9223372036854775807 is too large for the entry arrays"},
        {"missing_value", rg + "3 3 2\n1 1 1\n2 2\n", LUPREP_MM_ERR_ENTRY,
         "4: entry line must be \"row column value\", found '2 2'"},
        {"column_not_a_number", rg + "3 3 1\n1 x 1.0\n", LUPREP_MM_ERR_ENTRY,
         "3: entry line must be \"row column value\", found '1 x 1.0'"},
        {"trailing_text", rg + "3 3 1\n1 1 1.0 2.0\n", LUPREP_MM_ERR_ENTRY,
         "3: entry line must be \"row column value\", found '1 1 1.0 2.0'"},
        {"pattern_with_value", "%%MatrixMarket matrix coordinate pattern general\n3 3 1\n1 1 1.0\n",
         LUPREP_MM_ERR_ENTRY, "3: entry line must be \"row column\", found '1 1 1.0'"},
        {"complex_one_part", "%%MatrixMarket matrix coordinate complex general\n3 3 1\n1 1 1.0\n",
         LUPREP_MM_ERR_ENTRY,
         "3: entry line must be \"row column real imaginary\", found '1 1 1.0'"},
        {"value_not_a_number", rg + "3 3 1\n1 1 1.5x\n", LUPREP_MM_ERR_ENTRY,
         "3: value '1.5x' is not a number"},
        {"value_sign_twice", rg + "3 3 1\n1 1 +-1\n", LUPREP_MM_ERR_ENTRY,
         "3: value '+-1' is not a number"},
        {"integer_with_point", "%%MatrixMarket matrix coordinate integer general\n3 3 1\n1 1 1.5\n",
         LUPREP_MM_ERR_ENTRY, "3: value '1.5' is not an integer"},
        {"row_index_zero", rg + "3 3 1\n0 1 1\n", LUPREP_MM_ERR_INDEX,
         "3: row index 0 is outside 1 .. 3"},
        {"column_index_beyond", rg + "3 3 2\n1 1 1\n% c\n2 4 1\n", LUPREP_MM_ERR_INDEX,
         "5: column index 4 is outside 1 .. 3"},
        {"index_overflow", rg + "3 3 1\n123456789012345678901 1 1\n", LUPREP_MM_ERR_INDEX,
         "3: row index 123456789012345678901 is outside 1 .. 3"},
        {"fewer_entries", rg + "3 3 3\n1 1 1\n2 2 2\n% end\n", LUPREP_MM_ERR_COUNT,
         "5: file ends after 2 of the 3 entries declared in the size line"},
        {"more_entries", rg + "3 3 1\n1 1 1\n2 2 2\n", LUPREP_MM_ERR_COUNT,
         "4: more entries than the 1 declared in the size line"},
        {"value_nan", rg + "3 3 1\n1 1 nan\n", LUPREP_MM_ERR_VALUE,
         "3: value 'nan' is not a finite number"},
        {"value_inf", rg + "3 3 1\n1 1 -inf\n", LUPREP_MM_ERR_VALUE,
         "3: value '-inf' is not a finite number"},
        {"value_overflow", rg + "3 3 1\n1 1 1e400\n", LUPREP_MM_ERR_VALUE,
         "3: value '1e400' is too large for a double"},
        {"value_underflow", rg + "3 3 1\n1 1 -1e-400\n", LUPREP_MM_ERR_VALUE,
         "3: value '-1e-400' is too small for a double (it would become zero)"},
        {"skew_diagonal", "%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 1\n2 2 1\n",
         LUPREP_MM_ERR_SYMMETRY,
         "3: diagonal entry (2, 2) of a skew-symmetric matrix must be zero"},
        {"hermitian_diagonal",
         "%%MatrixMarket matrix coordinate complex hermitian\n3 3 1\n1 1 1 1\n",
         LUPREP_MM_ERR_SYMMETRY, "3: diagonal entry (1, 1) of a hermitian matrix must be real"},
    };
}

TEST_F(MatrixMarketTest, MalformedFilesGiveOneClearLine) {
    for (const Malformed &c : malformed_cases()) {
        const std::string path = write(std::string(c.name) + ".mtx", c.text);
        CSRMatrix A{7, 7, 7, nullptr, nullptr, nullptr};  // must stay as it is
        luprep_mm_info info{};
        info.lines = -1;
        char message[512];
        EXPECT_EQ(read_reporting(path.c_str(), &A, &info, message),
                  c.status)
            << c.name;
        EXPECT_EQ(std::string(message), path + ":" + c.reason) << c.name;
        EXPECT_EQ(A.num_row, 7) << c.name;
        EXPECT_EQ(A.row_pointers, nullptr) << c.name;
        EXPECT_EQ(info.lines, -1) << c.name;
    }
}

TEST_F(MatrixMarketTest, UnreadableFiles) {
    CSRMatrix A{};
    char message[512];
    const std::string missing = dir_ + "/missing.mtx";
    EXPECT_EQ(read_reporting(missing.c_str(), &A, nullptr, message),
              LUPREP_MM_ERR_OPEN);
    EXPECT_EQ(std::string(message), missing + ": cannot open: No such file or directory");

    // A directory opens, but has no line to name: it is refused as it is opened.
    EXPECT_EQ(read_reporting(dir_.c_str(), &A, nullptr, message), LUPREP_MM_ERR_OPEN);
    EXPECT_EQ(std::string(message), dir_ + ": is a directory, not a Matrix Market file");

    // A gzip stream cut short, and bytes that are not deflate data.
    std::string gz_path = write_gz("whole.mtx.gz", std::string(kRealGeneral) + "1 1 1\n1 1 1\n");
    FILE *f = std::fopen(gz_path.c_str(), "rb");
    char bytes[256];
    const size_t length = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    const std::string cut = write("cut.mtx.gz", std::string(bytes, length - 12));
    EXPECT_EQ(read_reporting(cut.c_str(), &A, nullptr, message),
              LUPREP_MM_ERR_READ);
    EXPECT_EQ(std::string(message), cut + ":2: compressed data ends early (truncated .gz file)");
    const std::string corrupt =
        write("corrupt.mtx.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff"
                                            "\xff\xff\xff\xff",
                                            16));
    EXPECT_EQ(read_reporting(corrupt.c_str(), &A, nullptr, message),
              LUPREP_MM_ERR_READ);
    EXPECT_EQ(std::string(message), corrupt + ":1: compressed data is corrupt");

    EXPECT_EQ(read_reporting(nullptr, &A, nullptr, message),
              LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(read_reporting(missing.c_str(), nullptr, nullptr, message),
              LUPREP_ERR_NULL_ARGUMENT);
}

TEST_F(MatrixMarketTest, ProcessEndingFormReportsAndExits) {
    const std::string path = write("bad.mtx", std::string(kRealGeneral) + "2 2 1\n1 3 1\n");
    CSRMatrix A{};
    EXPECT_EXIT(read_matrix_market(path.c_str(), &A, nullptr), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] src/io/read_matrix_market\\.cpp:[0-9]+ --- " + path +
                    ":3: column index 3 is outside 1 \\.\\. 2\n");
    const std::string good = write("good.mtx", std::string(kRealGeneral) + "1 1 1\n1 1 2\n");
    read_matrix_market(good.c_str(), &A, nullptr);
    EXPECT_EQ(A.nnz, 1);
    luprep_free_csr_matrix(&A);
}

}  // namespace
