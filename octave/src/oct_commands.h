// The commands of __luprep__, one per library entry point. Each takes the arguments after the
// command name and the function name for messages, checked by the m-file that calls it.
#ifndef LUPREP_OCTAVE_COMMANDS_H
#define LUPREP_OCTAVE_COMMANDS_H

#include <octave/oct.h>

namespace luprep_octave {

// (A, vector_form, threads) -> P, R, C (or p, r, c), the structural rank and where the time
// went (a struct of convert_ms, library_ms, output_ms).
octave_value_list equilibrate_command(const char *who, const octave_value_list &args);
// (A, threads) -> the struct of static pivoting's outputs and statistics.
octave_value_list pivot_command(const char *who, const octave_value_list &args);
// (A, threads) -> the struct of the symmetric form's outputs.
octave_value_list symmetric_command(const char *who, const octave_value_list &args);
// (path, threads) -> the sparse matrix and the struct of what the reader found.
octave_value_list mmread_command(const char *who, const octave_value_list &args);
// (path, A, field, threads) -> nothing; field is "real", "integer" or "pattern".
octave_value_list mmwrite_command(const char *who, const octave_value_list &args);

// (A, threads) -> row -> column and column -> row of a maximum matching of A's pattern.
octave_value_list matching_command(const char *who, const octave_value_list &args);
// (A, threads) -> the structural rank.
octave_value_list rank_command(const char *who, const octave_value_list &args);
// (A, threads) -> p, q, r, s, cc, rr, the square part's blocks and the structural rank.
octave_value_list block_triangular_command(const char *who, const octave_value_list &args);

// (A, params struct, threads) -> the struct of the factors, steps, deviation, ...
octave_value_list scaling_command(const char *who, const octave_value_list &args);

}  // namespace luprep_octave

#endif  // LUPREP_OCTAVE_COMMANDS_H
