## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{A} =} luprep_mmread (@var{file})
## @deftypefnx {} {[@var{A}, @var{info}] =} luprep_mmread (@var{file})
## @deftypefnx {} {[@dots{}] =} luprep_mmread (@var{file}, "threads", @var{k})
## Read a Matrix Market coordinate file into the sparse matrix @var{A}
## (a general file may be rectangular; a symmetric one must be square).
##
## @var{file} may be plain or gzip-compressed (recognized by its content).
## Fields real, integer, pattern (values 1) and complex are read; a complex
## file's values become their magnitudes, as the library's static pivoting
## takes them.  Symmetric, skew-symmetric and Hermitian files are expanded to
## both triangles, repeated coordinates are summed, and an explicitly stored
## zero is dropped (Octave's sparse matrices store none; @code{info} counts
## them).  Values are read exactly: writing @var{A} with @code{luprep_mmwrite}
## and reading it back gives the same bits.
##
## The struct @var{info} tells what the reader found: @code{field},
## @code{symmetry}, @code{declared_entries}, @code{expanded_entries},
## @code{repeats_summed}, @code{explicit_zeros}, @code{complex_magnitudes},
## @code{compressed}, @code{lines}, @code{bytes_read} and
## @code{mirror_pairs_summed}.
##
## A file that cannot be opened raises @qcode{"luprep:cannotOpen"}; a file
## that is not a valid coordinate file raises @qcode{"luprep:badFile"}
## with its line and the reason.  The reader runs on several threads
## (@qcode{"threads"}, 0 = the processors) with the same result for any count;
## Ctrl-C interrupts it.
##
## Example:
##
## @example
## @group
## luprep_mmwrite ("a.mtx", sparse ([4 2 0; 4 1 0; 0 0 3]));
## [A, info] = luprep_mmread ("a.mtx");
## full (A)
##   @result{}  4   2   0
##       4   1   0
##       0   0   3
## info.field
##   @result{}  real
## @end group
## @end example
##
## @seealso{luprep_mmwrite, luprep_pivot}
## @end deftypefn

function varargout = luprep_mmread (varargin)

  if (nargin < 1 || nargout > 2)
    __luprep_usage__ ("luprep_mmread");
  endif
  file = varargin{1};
  if (! (ischar (file) && isrow (file)))
    error ("luprep:invalidType", "luprep_mmread: FILE must be a string");
  endif
  threads = __luprep_options__ ("luprep_mmread", varargin(2:end));
  [varargout{1:2}] = __luprep__ ("mmread", "luprep_mmread", file, threads);

endfunction


## round trips: generated matrices and every field, bit for bit
%!test
%! rand ("seed", 2); randn ("seed", 2);
%! f = [tempname() ".mtx"];
%! unwind_protect
%!   for n = [0 1 7 500]
%!     A = sprandn (n, n, 0.1) .* 10 .^ (20 * sprandn (n, n, 0.1));
%!     luprep_mmwrite (f, A);
%!     [B, info] = luprep_mmread (f);
%!     assert (isequal (B, A) && issparse (B));
%!     assert (info.field, "real");
%!     assert (info.declared_entries, nnz (A));
%!     I = round (100 * sprandn (n, n, 0.1));
%!     luprep_mmwrite (f, I, "integer");
%!     assert (isequal (luprep_mmread (f), I));
%!     luprep_mmwrite (f, A, "pattern");
%!     [P, info] = luprep_mmread (f);
%!     assert (isequal (P, double (A != 0)));
%!     assert (info.field, "pattern");
%!   endfor
%!   luprep_mmwrite ([f ".gz"], A);
%!   [B, info] = luprep_mmread ([f ".gz"], "threads", 3);
%!   assert (isequal (B, A) && info.compressed);
%! unwind_protect_cleanup
%!   delete (f, [f ".gz"]);
%! end_unwind_protect

## what the reader found: symmetric expansion, repeats, explicit zeros, complex magnitudes
%!test
%! f = [tempname() ".mtx"];
%! unwind_protect
%!   fid = fopen (f, "w");
%!   fprintf (fid, "%%%%MatrixMarket matrix coordinate real symmetric\n3 3 5\n");
%!   fprintf (fid, "1 1 2\n2 1 -1.5\n3 2 0\n3 3 1e-300\n3 3 1e-300\n");
%!   fclose (fid);
%!   [A, info] = luprep_mmread (f);
%!   assert (full (A), [2 -1.5 0; -1.5 0 0; 0 0 2e-300]);
%!   assert (info.symmetry, "symmetric");
%!   assert ([info.explicit_zeros info.repeats_summed], [2 1]);
%!   fid = fopen (f, "w");
%!   fprintf (fid, "%%%%MatrixMarket matrix coordinate complex general\n2 2 2\n");
%!   fprintf (fid, "1 1 3 4\n2 2 0 -1\n");
%!   fclose (fid);
%!   [A, info] = luprep_mmread (f);
%!   assert (full (A), [5 0; 0 1]);
%!   assert (info.complex_magnitudes);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## the bundled example: equilibrate's properties on it
%!test
%! examples = getenv ("LUPREP_EXAMPLES");
%! if (! isempty (examples))
%!   A = luprep_mmread (fullfile (examples, "kkt8.mtx"));
%!   assert (size (A), [8 8]);
%!   [P, R, C] = equilibrate (A);
%!   B = R*P*A*C;
%!   assert (full (abs (diag (B))), ones (8, 1), 1e-14);
%! endif

%!function f = make_file (text)
%!  f = [tempname() ".mtx"];
%!  fid = fopen (f, "w");
%!  fputs (fid, text);
%!  fclose (fid);
%!endfunction

%!error id=luprep:cannotOpen luprep_mmread ("/nonexistent/luprep/a.mtx")
%!error <luprep_mmread: .*:2: size line must be three> luprep_mmread (make_file ("%%MatrixMarket matrix coordinate real general\n2 2\n"))
%!error id=luprep:badFile luprep_mmread (make_file ("%%MatrixMarket matrix array real general\n1 1\n1\n"))
%!error id=luprep:badFile luprep_mmread (make_file ("%%MatrixMarket matrix coordinate real symmetric\n2 3 1\n1 1 1\n"))
%!test
%! A = luprep_mmread (make_file ("%%MatrixMarket matrix coordinate real general\n2 3 1\n1 3 5\n"));
%! assert (size (A), [2 3]);
%! assert (full (A(1, 3)), 5);
%!error id=luprep:invalidType luprep_mmread (3)
%!error <Invalid call to luprep_mmread> luprep_mmread ()
%!error <Invalid call to luprep_mmread> [a, b, c] = luprep_mmread ("a.mtx")
