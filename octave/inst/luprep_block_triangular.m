## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {[@var{p}, @var{q}, @var{r}, @var{s}, @var{cc}, @var{rr}] =} luprep_block_triangular (@var{A})
## @deftypefnx {} {[@dots{}, @var{info}] =} luprep_block_triangular (@var{A})
## @deftypefnx {} {[@dots{}] =} luprep_block_triangular (@var{A}, "threads", @var{k})
## The block triangular form (Dulmage-Mendelsohn decomposition) of the
## pattern of the m-by-n matrix @var{A}: row and column permutations @var{p}
## and @var{q} such that @code{A(p,q)} is block upper triangular.
##
## Block @var{k} is rows @code{p(r(k):r(k+1)-1)} and columns
## @code{q(s(k):s(k+1)-1)} (@var{r} and @var{s} are rows of
## @code{nblocks + 1} boundaries, @code{r(end) = m + 1}); no element of
## @code{A(p,q)} lies below the diagonal blocks.  The blocks are, in order:
## the under-determined part as one block (when it has a column), the
## irreducible diagonal blocks of the square, structurally nonsingular part
## (each strongly connected, their number the largest possible), and the
## over-determined part as one block (when it has a row).
##
## The coarse decomposition: @var{rr} and @var{cc} are rows of 5 boundaries,
## rows @code{p(rr(k):rr(k+1)-1)} forming the row set R@var{k} and columns
## @code{q(cc(k):cc(k+1)-1)} the column set C@var{k}:
##
## @example
## @group
##               C1    C2    C3    C4
##       R1  [  A11   A12   A13   A14 ]   under-determined: R1 x (C1, C2)
##       R2  [   0     0    A23   A24 ]   square part:      R2 x C3
##       R3  [   0     0     0    A34 ]   over-determined:  (R3, R4) x C4
##       R4  [   0     0     0    A44 ]
## @end group
## @end example
##
## @noindent
## C1 holds the unmatched columns and R4 the unmatched rows; a maximum
## matching lies on the diagonals of A12, A23 and A34.  The optional struct
## @var{info} gives @code{blocks} (the number of blocks),
## @code{square_blocks} (those of the square part) and
## @code{structural_rank}.
##
## An explicitly stored zero is no element; @var{A} may be rectangular,
## sparse or full, of any numeric class or logical.  The result is the same
## for any number of threads; Ctrl-C interrupts a long call.
##
## Example:
##
## @example
## @group
## A = sparse ([1 1 0; 0 1 0; 0 1 1]);
## [p, q, r, s] = luprep_block_triangular (A);
## full (A(p,q))
##   @result{}  1   0   1
##       0   1   1
##       0   0   1
## @end group
## @end example
##
## @noindent
## (three 1-by-1 blocks: @code{r = s = [1 2 3 4]}).
##
## @seealso{luprep_maximum_matching, luprep_structural_rank}
## @end deftypefn

function varargout = luprep_block_triangular (varargin)

  if (nargin < 1 || nargout > 7)
    __luprep_usage__ ("luprep_block_triangular");
  endif
  threads = __luprep_options__ ("luprep_block_triangular", varargin(2:end));
  [p, q, r, s, cc, rr, square_blocks, rank] = ...
    __luprep__ ("block_triangular", "luprep_block_triangular", varargin{1}, threads);
  info = struct ("blocks", numel (r) - 1, "square_blocks", square_blocks,
                 "structural_rank", rank);
  varargout = {p, q, r, s, cc, rr, info};

endfunction


## Is A(p,q) block upper triangular in the blocks r, s, with permutations p and q?
%!function check_form (A, p, q, r, s, cc, rr)
%!  [m, n] = size (A);
%!  assert (sort (p), 1:m);
%!  assert (sort (q), 1:n);
%!  assert (r(1) == 1 && r(end) == m + 1 && s(1) == 1 && s(end) == n + 1);
%!  assert (all (diff (r) >= 0) && all (diff (s) >= 0));
%!  assert (numel (rr) == 5 && numel (cc) == 5);
%!  assert (rr(1) == 1 && rr(5) == m + 1 && cc(1) == 1 && cc(5) == n + 1);
%!  [i, j] = find (A(p,q));
%!  row_block = lookup (r, i);     # block k holds positions r(k) .. r(k+1)-1
%!  col_block = lookup (s, j);
%!  assert (all (row_block <= col_block));
%!endfunction

## generated patterns: square, tall, wide, structurally singular
%!test
%! rand ("seed", 41);
%! for sz = {[1 1], [8 8], [50 50], [60 40], [40 60], [300 300]}
%!   [m, n] = deal (sz{1}(1), sz{1}(2));
%!   A = sprand (m, n, min (1, 1.8 / min (m, n)));
%!   [p, q, r, s, cc, rr, info] = luprep_block_triangular (A);
%!   check_form (A, p, q, r, s, cc, rr);
%!   assert (info.structural_rank, luprep_structural_rank (A));
%!   assert (info.blocks, numel (r) - 1);
%!   [p2, q2] = luprep_block_triangular (full (A), "threads", 3);
%!   assert (isequal (p2, p) && isequal (q2, q));
%! endfor

## a known answer: k cycles, one irreducible block each, in a block diagonal matrix
%!test
%! k = 5;
%! B = sparse ([1 1 0; 0 1 1; 1 0 1]);
%! A = kron (speye (k), B);
%! A(1, 4) = 1;                         # one coupling keeps the blocks apart
%! [p, q, r, s, cc, rr, info] = luprep_block_triangular (A);
%! check_form (A, p, q, r, s, cc, rr);
%! assert (info.square_blocks, k);
%! assert (diff (r), 3 * ones (1, k));

## the example of the help text
%!test
%! A = sparse ([1 1 0; 0 1 0; 0 1 1]);
%! [p, q, r, s] = luprep_block_triangular (A);
%! assert (full (A(p,q)), [1 0 1; 0 1 1; 0 0 1]);
%! assert ([r; s], [1 2 3 4; 1 2 3 4]);

## the coarse parts of a rectangular pattern: an unmatched column lands in C1
%!test
%! A = sparse ([1 1 1]);
%! [p, q, r, s, cc, rr, info] = luprep_block_triangular (A);
%! assert (info.structural_rank, 1);
%! assert (cc(2) - cc(1), 2);            # two unmatched columns
%! assert (rr(2) - rr(1), 1);

%!error <Invalid call to luprep_block_triangular> luprep_block_triangular ()
%!error id=luprep:invalidType luprep_block_triangular ("x")
