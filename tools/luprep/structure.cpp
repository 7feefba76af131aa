// --structure: the block triangular form of the matrix read (the library's
// luprep_block_triangular_form, any shape), the structural rank without the stored zeros
// beside it, and the --save files of p, q, r, s.
#include <utility>

#include "tool.h"

namespace luprep_tool {

bool gather_structure(const CSRMatrix &A, const luprep_options &options, StructureFacts &facts,
                      Failure &failure) {
    facts.rows = A.num_row;
    facts.columns = A.num_col;
    facts.nnz = A.nnz;
    luprep_error error{};
    const double start = now_seconds();
    if (luprep_block_triangular_form(&A, &options, &facts.form, &error) != LUPREP_OK) {
        failure = error.status == LUPREP_ERR_CANCELLED ? interruption()
                                                       : library_failure(error, facts.path);
        return false;
    }
    facts.form_ms = (now_seconds() - start) * 1e3;
    luprep_options nonzero = options;
    nonzero.ignore_zeros = 1;
    if (luprep_structural_rank(&A, &nonzero, &facts.nonzero_rank, &error) != LUPREP_OK) {
        failure = error.status == LUPREP_ERR_CANCELLED ? interruption()
                                                       : library_failure(error, facts.path);
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, StreamWriter>> structure_files(const StructureFacts &facts,
                                                                    const std::string &prefix,
                                                                    bool one_based) {
    const luprep_block_triangular &f = facts.form;
    // Boundaries count from 1 too with one_based (r[0] = 1, r[end] = m + 1).
    return {{prefix + ".p", index_file(f.p, f.num_row, one_based)},
            {prefix + ".q", index_file(f.q, f.num_col, one_based)},
            {prefix + ".r", index_file(f.r, f.num_blocks + 1, one_based)},
            {prefix + ".s", index_file(f.s, f.num_blocks + 1, one_based)}};
}

}  // namespace luprep_tool
