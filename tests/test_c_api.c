/* Compiled as strict C99: the umbrella header must be valid C, and the library callable from C. */
#include <luprep/luprep.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    /* 2 x 2 matrix with rows (1, 2) and (0, 3): the diagonal is the maximum-product matching. */
    int64_t row_pointers[] = {0, 2, 3};
    int64_t col_indices[] = {0, 1, 1};
    double values[] = {1.0, 2.0, 3.0};
    CSRMatrix A = {2, 2, 3, row_pointers, col_indices, values};

    /* The embedding form: options record, result record, structured error. */
    {
        luprep_options options = {0};
        luprep_pivot_result result;
        luprep_error error;
        options.size = sizeof options;
        options.num_threads = 1;
        if (luprep_pivot(&A, &options, &result, &error) != LUPREP_OK || result.n != 2 ||
            result.matched != 2 || result.perm[0] != 0 || result.perm[1] != 1 ||
            result.iperm[0] != 0 || result.iperm[1] != 1) {
            fprintf(stderr, "luprep_pivot failed: %s\n", error.message);
            return 1;
        }
        luprep_free_pivot_result(&result);
        row_pointers[1] = 0; /* row 0 is now empty */
        if (luprep_pivot(&A, NULL, &result, &error) != LUPREP_ERR_EMPTY_ROW || error.row != 0 ||
            result.perm != NULL) {
            fprintf(stderr, "luprep_pivot accepted an empty row\n");
            return 1;
        }
        printf("refused as expected: %s (%s)\n", error.message,
               luprep_status_string(error.status));
    }
    /* The scalings: the one pass on the first matrix, now with row 0 empty (factor 1) and
     * row 1 holding 1, 2, 3 (a column twice counts twice). */
    {
        luprep_scaling_params params = {0};
        luprep_scaling_result scaled;
        luprep_error error;
        params.method = LUPREP_SCALING_ONE_PASS;
        if (luprep_equilibrate(&A, &params, NULL, &scaled, &error) != LUPREP_OK ||
            scaled.empty_rows != 1 || scaled.row_scale[0] != 1.0 || scaled.row_scale[1] != 1.0 / 3.0) {
            fprintf(stderr, "luprep_equilibrate failed: %s\n", error.message);
            return 1;
        }
        luprep_free_scaling_result(&scaled);
    }
    printf("luprep %s: C API ok\n", luprep_version(NULL, NULL, NULL));
    return 0;
}
