/* paired_calls: two builds of the shared library in one process, called alternately.
 *
 *     paired_calls OLD.so NEW.so CALLS MATRIX.mtx...
 *
 * Loads both libraries (each with its own symbols: RTLD_LOCAL | RTLD_DEEPBIND), reads each
 * matrix with OLD's reader, and calls luprep_pivot of the two CALLS times each,
 * alternating which goes first. Prints per matrix the median wall time per call of each and the
 * median of the per-pair ratios NEW / OLD. A pair shares the state of the machine (load, clock
 * speed, what the caches hold), so the ratio repeats within 1-2 % where whole runs of two
 * programs move by 10-30 % on a shared machine. Pin it to one processor (taskset -c K) for the
 * one-thread figures; the thread count is each library's default (for builds that read it,
 * LUPREP_NUM_THREADS=1 sets it too). Both libraries must have luprep_pivot (every build since the
 * embedding API came) and the process-ending reader. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The matrix record, the head of luprep_pivot's result and the entry points, as
 * <luprep/luprep.h> declares them; repeated here so that this program compiles against neither
 * build. The result and the error are passed as buffers larger than any build's records. */
typedef struct {
    int64_t num_row, num_col, nnz;
    int64_t *row_pointers, *col_indices;
    double *csr_values;
} Matrix;
typedef struct {
    int64_t n;
    int64_t *perm, *iperm;
    double *row_scale, *col_scale;
} ResultHead;
typedef void (*read_fn)(const char *path, Matrix *A, void *info);
typedef int (*pivot_fn)(const Matrix *S, const void *options, void *result, void *error);
typedef void (*free_fn)(void *result);
typedef struct {
    pivot_fn pivot;
    free_fn free_result;
} Library;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return values[count / 2];
}

static void *symbol(void *library, const char *library_path, const char *name) {
    void *s = dlsym(library, name);
    if (s == NULL) {
        fprintf(stderr, "paired_calls: %s has no %s\n", library_path, name);
        exit(1);
    }
    return s;
}

/* One call; returns its wall time in milliseconds, or a negative value when it failed. */
static double timed_call(const Library *library, const Matrix *A) {
    static union {
        ResultHead head;
        unsigned char bytes[4096];
    } result;
    static union {
        int status;
        unsigned char bytes[4096];
    } error;
    const double start = now_ms();
    const int status = library->pivot(A, NULL, &result, &error);
    const double ms = now_ms() - start;
    if (status != 0) fprintf(stderr, "paired_calls: status %d\n", status);
    library->free_result(&result);
    return status == 0 ? ms : -1.0;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: paired_calls OLD.so NEW.so CALLS MATRIX.mtx...\n");
        return 2;
    }
    void *libraries[2];
    Library library[2];
    for (int k = 0; k < 2; ++k) {
        libraries[k] = dlopen(argv[1 + k], RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (libraries[k] == NULL) {
            fprintf(stderr, "paired_calls: %s\n", dlerror());
            return 1;
        }
        *(void **)&library[k].pivot = symbol(libraries[k], argv[1 + k], "luprep_pivot");
        *(void **)&library[k].free_result =
            symbol(libraries[k], argv[1 + k], "luprep_free_pivot_result");
    }
    read_fn read_matrix;
    *(void **)&read_matrix = symbol(libraries[0], argv[1], "read_matrix_market");
    const int calls = atoi(argv[3]);
    if (calls < 1) {
        fprintf(stderr, "paired_calls: CALLS must be at least 1\n");
        return 2;
    }
    double *times[2] = {malloc((size_t)calls * sizeof(double)),
                        malloc((size_t)calls * sizeof(double))};
    double *ratios = malloc((size_t)calls * sizeof(double));
    if (times[0] == NULL || times[1] == NULL || ratios == NULL) return 1;
    printf("%-28s %12s %12s %9s\n", "matrix", "old_ms", "new_ms", "new/old");
    for (int f = 4; f < argc; ++f) {
        Matrix A;
        unsigned char info[1024]; /* the reader's info record, larger than any build's */
        read_matrix(argv[f], &A, info);
        for (int i = 0; i < calls; ++i) {
            for (int k = 0; k < 2; ++k) {
                const int which = k ^ (i & 1);
                times[which][i] = timed_call(&library[which], &A);
                if (times[which][i] < 0) return 1;
            }
            ratios[i] = times[1][i] / times[0][i];
        }
        const char *name = strrchr(argv[f], '/');
        printf("%-28s %12.4f %12.4f %9.3f\n", name ? name + 1 : argv[f], median(times[0], calls),
               median(times[1], calls), median(ratios, calls));
        fflush(stdout);
        free(A.row_pointers);
        free(A.col_indices);
        free(A.csr_values);
    }
    free(times[0]);
    free(times[1]);
    free(ratios);
    return 0;
}
