## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{s} =} luprep_pivot (@var{A})
## @deftypefnx {} {@var{s} =} luprep_pivot (@var{A}, "threads", @var{k})
## Static pivoting of the square matrix @var{A}: a maximum-product matching of
## rows to columns, with row and column scaling factors from its duals.
##
## The struct @var{s} holds all outputs of the C library's @code{luprep_pivot}
## (indices counted from 1):
##
## @table @code
## @item perm
## Column vector: @code{perm(i)} is the column matched to row @var{i}, 0 for a
## row left unmatched.
## @item iperm
## Column vector: @code{iperm(j)} is the row matched to column @var{j}; always
## a permutation of @code{1:n} (when the matching is incomplete the unmatched
## columns, in increasing order, receive the unmatched rows in increasing
## order).
## @item row_scale
## @itemx col_scale
## Column vectors of factors.  When every row is matched,
## @code{abs (A(i,j)) * row_scale(i) * col_scale(j)} is 1 on the matched
## elements (@code{j = perm(i)}) and at most 1 elsewhere, up to rounding and as
## far as the factors are normal doubles.  For an incomplete matching the row
## factors are not divided by the rows' largest magnitudes.
## @item matched
## The number of matched rows, which is the structural rank of @var{A}.
## @item structural_rank
## The structural rank of @var{A} (@pxref{luprep_structural_rank}).
## @item empty_rows
## Rows without nonzero elements: they are left unmatched, with the factor 1.
## @item stats
## What each phase did: rows matched by the first assignment, by the second
## pass and by the search, searches run and failed, columns finished, and the
## processor time of each phase in milliseconds.
## @end table
##
## With a complete matching, @code{diag (row_scale) * A(:, perm) *
## diag (col_scale(perm))} has the matched elements on its diagonal; the same
## matrix with rows permuted instead is @code{equilibrate}'s
## @code{R*P*A*C}, with @code{P} moving row @code{iperm(j)} to row @var{j}.
##
## @var{A} may be sparse or full, real or complex (by magnitude), double,
## single, integer or logical.  Its nonzero elements are taken row by row,
## each row's columns increasing; the outputs are the same bits as the C
## library's on that compressed-row form (@pxref{equilibrate}).  The
## option @qcode{"threads"} sets the number of threads (0, the default, uses
## the processors); it never changes a bit of the outputs.  Ctrl-C interrupts
## a long call.  Errors are those of @code{equilibrate}.
##
## Example:
##
## @example
## @group
## s = luprep_pivot (sparse ([4 2 0; 4 1 0; 0 0 3]));
## [s.perm s.iperm s.row_scale s.col_scale]
##   @result{}  2.0000   2.0000   0.2500   1.0000
##       1.0000   1.0000   0.2500   2.0000
##       3.0000   3.0000   0.3333   1.0000
## @end group
## @end example
##
## @seealso{equilibrate, luprep_symmetric}
## @end deftypefn

function varargout = luprep_pivot (varargin)

  if (nargin < 1 || nargout > 1)
    __luprep_usage__ ("luprep_pivot");
  endif
  threads = __luprep_options__ ("luprep_pivot", varargin(2:end));
  varargout{1} = __luprep__ ("pivot", "luprep_pivot", varargin{1}, threads);

endfunction


## the library's worked examples, one rule each
%!test
%! s = luprep_pivot (sparse ([4 2 0; 4 1 0; 0 0 3]));
%! assert ([s.perm s.iperm], [2 2; 1 1; 3 3]);
%! assert (s.row_scale, [0.25; 0.25; 1/3], eps);
%! assert (s.col_scale, [1; 2; 1]);
%! assert (s.matched, 3);
%!test
%! s = luprep_pivot (-5);
%! assert ([s.perm s.iperm s.row_scale s.col_scale], [1 1 0.2 1]);
%!test
%! s = luprep_pivot (sparse ([1 0; 1 0]));
%! assert (s.perm, [0; 1]);
%! assert (s.iperm, [2; 1]);
%! assert ([s.row_scale s.col_scale], ones (2, 2));
%! assert (s.matched, 1);
%!test
%! s = luprep_pivot ([2 0 0; 4 0 0; 1 3 8]);
%! assert (s.perm, [0; 1; 2]);
%! assert (s.iperm, [2; 3; 1]);
%! assert (s.row_scale, ones (3, 1));
%! assert (s.col_scale, [1; 8/3; 1], 4*eps);

## rows without nonzero elements: unmatched, the factor 1, counted
%!test
%! s = luprep_pivot (sparse ([1 1 0; 0 0 0; 1 0 0]));
%! assert ([s.matched s.structural_rank s.empty_rows], [2 2 1]);
%! assert (s.perm(2), 0);
%! assert (s.row_scale(2), 1);

## the struct's fields and the statistics
%!test
%! s = luprep_pivot (sparse ([4 2 0; 4 1 0; 0 0 3]));
%! assert (fieldnames (s), {"perm"; "iperm"; "row_scale"; "col_scale"; "matched"; ...
%!                         "structural_rank"; "empty_rows"; "stats"});
%! st = s.stats;
%! assert (st.matched_first_assignment + st.matched_second_pass + st.matched_by_search, 3);
%! assert (st.searches - st.failed_searches, st.matched_by_search);
%! assert (all (structfun (@(x) isscalar (x) && x >= 0, st)));

## the scaling property on generated matrices, and the same bits for any thread count
%!test
%! rand ("seed", 11); randn ("seed", 11);
%! n = 3000;
%! A = sprandn (n, n, 10 / n) .* 10 .^ (3 * sprandn (n, n, 10 / n)) + speye (n)(randperm (n),:);
%! s = luprep_pivot (A, "threads", 1);
%! assert (s.matched, n);
%! [i, j, v] = find (A);
%! scaled = abs (v) .* s.row_scale(i) .* s.col_scale(j);
%! assert (max (scaled) <= 1 + 1e-13);
%! assert (abs (scaled(s.perm(i) == j)), ones (n, 1), 1e-13);
%! for k = [2 4 8 0]
%!   t = luprep_pivot (A, "Threads", k);
%!   assert (isequal (rmfield (t, "stats"), rmfield (s, "stats")));
%! endfor

%!error <Invalid call to luprep_pivot> luprep_pivot ()
%!error <unknown property "thread"> luprep_pivot (1, "thread", 2)
%!error <PROPERTY, VALUE pairs> luprep_pivot (1, "threads")
%!error <"threads" must be a non-negative integer> luprep_pivot (1, "threads", -1)
%!error <"threads" must be a non-negative integer> luprep_pivot (1, "threads", 1.5)
%!error id=luprep:invalidOption luprep_pivot (1, 2, 3)
%!error id=luprep:notSquare luprep_pivot (sparse (2, 3))
%!error id=luprep:nonFinite luprep_pivot (sparse ([1 NaN; 0 1]))
%!error <Invalid call to luprep_pivot> [a, b] = luprep_pivot (1)
%!error id=luprep:invalidCall luprep_pivot ()
