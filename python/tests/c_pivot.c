/* The C API's static pivoting on arrays from files, for the Python package's exactness tests.
 *
 *   luprep_c_pivot raw IN OUT   reads IN.indptr, IN.indices (int64) and IN.data (float64), raw
 *                               native-endian arrays; n is the length of IN.indptr minus one
 *   luprep_c_pivot mtx FILE OUT reads a Matrix Market file with the library's reader and
 *                               also writes the matrix as OUT.indptr, OUT.indices, OUT.data
 *
 * and writes luprep_pivot's outputs as OUT.perm, OUT.iperm (int64), OUT.row_scale and
 * OUT.col_scale (float64) plus OUT.matched (text). A last argument "accept-empty" sets the
 * option accept_empty_rows (rows without entries are left unmatched instead of refused). Exit status 0 on success, 2 when the library
 * refused the matrix (its message on stderr), 1 on a usage or file error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <luprep/luprep.h>

/* Reads the whole file prefix+suffix into a new buffer; *count receives its elements. */
static void *read_array(const char *prefix, const char *suffix, size_t size, int64_t *count) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", prefix, suffix);
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    const long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    void *data = malloc(bytes > 0 ? (size_t)bytes : 1);
    if (data != NULL && fread(data, 1, (size_t)bytes, f) != (size_t)bytes) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *count = (int64_t)((size_t)bytes / size);
    return data;
}

static int write_array(const char *prefix, const char *suffix, const void *data, size_t size,
                       int64_t count) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", prefix, suffix);
    FILE *f = fopen(path, "wb");
    if (f == NULL) return 0;
    const size_t written = count > 0 ? fwrite(data, size, (size_t)count, f) : 0;
    return fclose(f) == 0 && written == (size_t)count;
}

int main(int argc, char **argv) {
    const int accept_empty = argc == 5 && strcmp(argv[4], "accept-empty") == 0;
    if ((argc != 4 && !accept_empty) ||
        (strcmp(argv[1], "raw") != 0 && strcmp(argv[1], "mtx") != 0)) {
        fprintf(stderr, "usage: %s raw IN OUT [accept-empty] | mtx FILE OUT [accept-empty]\n",
                argv[0]);
        return 1;
    }
    const char *out = argv[3];
    CSRMatrix A;
    memset(&A, 0, sizeof A);
    if (strcmp(argv[1], "raw") == 0) {
        int64_t rows = 0, nnz = 0, values = 0;
        A.row_pointers = read_array(argv[2], ".indptr", sizeof(int64_t), &rows);
        A.col_indices = read_array(argv[2], ".indices", sizeof(int64_t), &nnz);
        A.csr_values = read_array(argv[2], ".data", sizeof(double), &values);
        if (A.row_pointers == NULL || A.col_indices == NULL || A.csr_values == NULL || rows < 1 ||
            nnz != values) {
            fprintf(stderr, "cannot read the arrays %s.*\n", argv[2]);
            return 1;
        }
        A.num_row = A.num_col = rows - 1;
        A.nnz = nnz;
    } else {
        luprep_error error;
        if (luprep_mm_read(argv[2], NULL, &A, NULL, &error) != LUPREP_OK) {
            fprintf(stderr, "%s\n", error.message);
            return 1;
        }
        if (!write_array(out, ".indptr", A.row_pointers, sizeof(int64_t), A.num_row + 1) ||
            !write_array(out, ".indices", A.col_indices, sizeof(int64_t), A.nnz) ||
            !write_array(out, ".data", A.csr_values, sizeof(double), A.nnz)) {
            fprintf(stderr, "cannot write %s.*\n", out);
            return 1;
        }
    }

    luprep_pivot_result r;
    luprep_error error;
    luprep_options options;
    memset(&options, 0, sizeof options);
    options.accept_empty_rows = accept_empty;
    if (luprep_pivot(&A, &options, &r, &error) != LUPREP_OK) {
        fprintf(stderr, "%s\n", error.message);
        return 2;
    }
    const int64_t n = r.n;
    int ok = write_array(out, ".perm", r.perm, sizeof(int64_t), n) &&
             write_array(out, ".iperm", r.iperm, sizeof(int64_t), n) &&
             write_array(out, ".row_scale", r.row_scale, sizeof(double), n) &&
             write_array(out, ".col_scale", r.col_scale, sizeof(double), n);
    char path[4096];
    snprintf(path, sizeof path, "%s.matched", out);
    FILE *f = fopen(path, "w");
    ok = ok && f != NULL && fprintf(f, "%lld\n", (long long)r.matched) > 0;
    if (f != NULL && fclose(f) != 0) ok = 0;
    luprep_free_pivot_result(&r);
    free(A.row_pointers);
    free(A.col_indices);
    free(A.csr_values);
    if (!ok) {
        fprintf(stderr, "cannot write %s.*\n", out);
        return 1;
    }
    return 0;
}
