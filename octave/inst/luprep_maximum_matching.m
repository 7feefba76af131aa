## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{row_match} =} luprep_maximum_matching (@var{A})
## @deftypefnx {} {[@var{row_match}, @var{col_match}] =} luprep_maximum_matching (@var{A})
## @deftypefnx {} {[@dots{}] =} luprep_maximum_matching (@var{A}, "threads", @var{k})
## A maximum matching of rows to columns on the pattern of the m-by-n matrix
## @var{A} (rectangular allowed): as many pairs (row, column) with a nonzero
## element as possible, no row or column used twice.
##
## @var{row_match}(@var{i}) is the column matched to row @var{i}, 0 when row
## @var{i} is unmatched (an m-by-1 column); @var{col_match}(@var{j}) is the row
## matched to column @var{j}, 0 when unmatched (n-by-1).  The number of pairs,
## @code{nnz (row_match)}, is the structural rank
## (@pxref{luprep_structural_rank}).  Values do not matter, only which elements
## are nonzero (an explicitly stored zero is no element); rows are read in
## increasing order with their columns increasing, and the matching is the
## same for any number of threads.  The method is Hopcroft and Karp's, at most
## O(nnz sqrt(m+n)) on every pattern.  Ctrl-C interrupts a long call.
##
## Errors: @qcode{"luprep:invalidCall"}, @qcode{"luprep:invalidOption"},
## @qcode{"luprep:invalidType"} (@var{A} not a numeric or logical matrix).
##
## Example:
##
## @example
## @group
## A = sparse ([1 1 0; 1 0 0; 1 0 0]);
## [row_match, col_match] = luprep_maximum_matching (A);
## nnz (row_match)
##   @result{} 2
## @end group
## @end example
##
## @seealso{luprep_structural_rank, luprep_block_triangular, luprep_pivot}
## @end deftypefn

function varargout = luprep_maximum_matching (varargin)

  if (nargin < 1 || nargout > 2)
    __luprep_usage__ ("luprep_maximum_matching");
  endif
  threads = __luprep_options__ ("luprep_maximum_matching", varargin(2:end));
  [varargout{1:2}] = __luprep__ ("matching", "luprep_maximum_matching", varargin{1}, threads);

endfunction


## A valid matching (matched pairs are elements, the two outputs agree), as large as the
## generic rank of the pattern (random values: the rank is the structural rank with
## probability 1), on square, tall and wide patterns, sparse and full
%!test
%! rand ("seed", 31);
%! for sz = {[1 1], [6 6], [30 30], [40 25], [25 40], [200 200]}
%!   [m, n] = deal (sz{1}(1), sz{1}(2));
%!   A = sprand (m, n, min (1, 2.5 / min (m, n)));
%!   [rm, cm] = luprep_maximum_matching (A);
%!   assert (size (rm), [m 1]);
%!   assert (size (cm), [n 1]);
%!   i = find (rm);
%!   assert (all (A(sub2ind ([m n], i, rm(i))) != 0));
%!   assert (cm(rm(i)), i);
%!   assert (nnz (cm), numel (i));
%!   if (min (m, n) <= 40)
%!     assert (numel (i), rank (full (spones (A) .* rand (m, n))));
%!   endif
%!   [rf, cf] = luprep_maximum_matching (full (A));
%!   assert (isequal (rf, rm) && isequal (cf, cm));
%!   assert (isequal (luprep_maximum_matching (A, "threads", 4), rm));
%! endfor

## a layered pattern whose greedy start is poor: the search must repair it
%!test
%! n = 2000;
%! A = spdiags (ones (n, 2), [0 1], n, n);
%! A(n, 1) = 1;
%! rm = luprep_maximum_matching (A);
%! assert (nnz (rm), n);

## empty and all-zero patterns
%!test
%! assert (luprep_maximum_matching (sparse (3, 2)), zeros (3, 1));
%! [rm, cm] = luprep_maximum_matching (zeros (0, 4));
%! assert (size (rm), [0 1]);
%! assert (cm, zeros (4, 1));

%!error <Invalid call to luprep_maximum_matching> luprep_maximum_matching ()
%!error id=luprep:invalidType luprep_maximum_matching ("ab")
%!error id=luprep:invalidOption luprep_maximum_matching (1, "threads", -2)
