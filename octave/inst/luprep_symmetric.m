## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{s} =} luprep_symmetric (@var{A})
## @deftypefnx {} {@var{s} =} luprep_symmetric (@var{A}, "threads", @var{k})
## Symmetric scaling and pivots of the symmetric matrix @var{A}: one factor
## per index and the 1x1 and 2x2 pivots of a symmetric (LDL') factorization,
## from static pivoting.
##
## @var{A} is the whole matrix (both triangles), symmetric in magnitude:
## @code{abs (A) == abs (A.')} (symmetric, skew-symmetric and Hermitian
## matrices qualify).  The struct @var{s} holds (indices counted from 1):
##
## @table @code
## @item scale
## Column vector @var{d} of factors: @code{D*A*D} with @code{D = diag (d)} is
## symmetric, has no element of magnitude above 1 (up to rounding), and
## elements of magnitude 1 on the matched positions and their mirrors.
## @item pivots
## A permutation of @code{1:n}: first the @code{num_2x2} pairs
## @code{pivots(2k-1:2k)} (each a matched element and its mirror, pairs in
## increasing order of their first index), then the @code{num_1x1} single
## pivots in increasing order.  @code{A(pivots, pivots)} puts the 2x2 blocks
## first along the diagonal.
## @item num_1x1
## @itemx num_2x2
## The numbers of 1x1 and 2x2 pivots: @code{num_1x1 + 2*num_2x2 == n}.
## @item num_1x1_zero_diagonal
## The number of 1x1 pivots whose diagonal entry is not stored or stored as 0.
## @item matched
## Rows matched by static pivoting (the structural rank of @var{A}).
## @item perm
## @itemx iperm
## @itemx row_scale
## @itemx col_scale
## @itemx stats
## Static pivoting's outputs, bit for bit those of @code{luprep_pivot}.
## @end table
##
## An @var{A} whose magnitudes are not symmetric is refused with
## @qcode{"luprep:notSymmetric"}, naming an element and its mirror; the other
## errors, the element order and the @qcode{"threads"} option are those of
## @code{luprep_pivot}.
##
## Example:
##
## @example
## @group
## A = sparse ([0 2 0; 2 0 1; 0 1 4]);
## s = luprep_symmetric (A);
## D = diag (s.scale);
## full (abs (D*A*D))
##   @result{}  0   1.0000        0
##       1.0000        0   0.3536
##            0   0.3536   1.0000
## s.pivots'
##   @result{}  1   2   3
## @end group
## @end example
##
## @seealso{luprep_pivot, equilibrate}
## @end deftypefn

function varargout = luprep_symmetric (varargin)

  if (nargin < 1 || nargout > 1)
    __luprep_usage__ ("luprep_symmetric");
  endif
  threads = __luprep_options__ ("luprep_symmetric", varargin(2:end));
  varargout{1} = __luprep__ ("symmetric", "luprep_symmetric", varargin{1}, threads);

endfunction


## the promised properties on generated symmetric matrices
%!test
%! rand ("seed", 5); randn ("seed", 5);
%! for n = [1 4 30 300]
%!   d = min (1, 4 / n);
%!   L = sprandn (n, n, d) .* 10 .^ (4 * sprandn (n, n, d));
%!   A = L + L.' + speye (n)(randperm (n),:) * 1e-3;
%!   A = (A + A.') / 2;
%!   s = luprep_symmetric (A);
%!   D = spdiags (s.scale, 0, n, n);
%!   B = D*A*D;
%!   assert (max (abs (B - B.')(:)) <= 4*eps);   # d_i a_ij d_j, rounded in either order
%!   assert (max (abs (B(:))) <= 1 + 1e-13);
%!   assert (sort (s.pivots), (1:n)');
%!   assert (s.num_1x1 + 2 * s.num_2x2, n);
%!   pairs = reshape (s.pivots(1:2*s.num_2x2), 2, []);
%!   assert (all (pairs(1,:) < pairs(2,:)));
%!   assert (full (abs (B(sub2ind ([n n], pairs(1,:), pairs(2,:))))), ones (1, s.num_2x2), 1e-13);
%!   t = luprep_pivot (A);
%!   for f = {"perm", "iperm", "row_scale", "col_scale", "matched"}
%!     assert (isequal (s.(f{1}), t.(f{1})));
%!   endfor
%!   [~, ~, c] = equilibrate (A, "vector");
%!   assert (isequal (c, t.col_scale));
%! endfor

## the example of the help text: one 2x2 pivot (1, 2) and the 1x1 pivot 3
%!test
%! s = luprep_symmetric (sparse ([0 2 0; 2 0 1; 0 1 4]));
%! assert (s.pivots, [1; 2; 3]);
%! assert ([s.num_2x2 s.num_1x1], [1 1]);
%! assert (s.scale, [1/sqrt(2); 1/sqrt(2); 1/2], eps);

## skew-symmetric and complex Hermitian matrices are symmetric in magnitude
%!test
%! K = sparse ([0 3 0; -3 0 2; 0 -2 0]) + speye (3);
%! s = luprep_symmetric (K);
%! assert (max (max (abs (diag (s.scale) * K * diag (s.scale)))) <= 1 + eps);
%! H = sparse ([2 1i; -1i 3]);
%! s = luprep_symmetric (H);
%! assert (s.matched, 2);

%!error <A must be symmetric in magnitude, but A\(1,2\) is 2 and A\(2,1\) is 3> luprep_symmetric ([1 2; 3 1])
%!error <A\(1,2\) is 2 and A\(2,1\) is zero> luprep_symmetric (sparse ([1 2; 0 1]))
%!error id=luprep:notSymmetric luprep_symmetric ([1 2; 3 1])
%!error id=luprep:notSquare luprep_symmetric (ones (1, 2))
%!error <Invalid call to luprep_symmetric> luprep_symmetric ()
