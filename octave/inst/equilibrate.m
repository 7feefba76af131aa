## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {[@var{P}, @var{R}, @var{C}] =} equilibrate (@var{A})
## @deftypefnx {} {[@var{P}, @var{R}, @var{C}] =} equilibrate (@var{A}, "matrix")
## @deftypefnx {} {[@var{p}, @var{r}, @var{c}] =} equilibrate (@var{A}, "vector")
## Permute and scale the square matrix @var{A} so that a factorization can run
## without pivoting.
##
## @var{P} is a sparse permutation matrix and @var{R} and @var{C} are sparse
## diagonal matrices such that
##
## @example
## @var{B} = @var{R}*@var{P}*@var{A}*@var{C}
## @end example
##
## @noindent
## has elements of magnitude 1 on its diagonal and no element of magnitude
## above 1 (up to rounding).  @var{A} may be sparse or full, real or complex
## (complex elements count by their magnitude, @code{abs (@var{A})}), double,
## single, integer or logical.
##
## With the option @qcode{"vector"} the outputs are column vectors @var{p},
## @var{r} and @var{c} instead, with
## @code{@var{r} .* @var{A}(@var{p},:) .* @var{c}.'} equal to
## @code{@var{R}*@var{P}*@var{A}*@var{C}}; @qcode{"matrix"} is the default.
##
## The method is luprep's static pivoting: a matching of rows to columns
## whose matched elements have the largest possible product of magnitudes,
## and row and column factors from the dual variables of that matching
## (@pxref{luprep_pivot}).  @var{P} moves the row matched to column @var{i}
## to row @var{i}, so the matched elements form the diagonal of @var{B}.
##
## Element order and ties.  Where several matchings are equally good, the
## result depends on the order in which each row's elements are visited.
## @code{equilibrate} takes the nonzero elements of @var{A} in compressed-row
## form, rows in increasing order and each row's elements in increasing order
## of their column: the outputs are the same bits as the C library's
## @code{luprep_pivot} gives on the compressed-row form of the same matrix
## with columns increasing in each row.  An explicitly stored zero of a sparse
## matrix is not an element (as for @code{nnz}).
##
## Structurally singular @var{A}.  When no permutation puts nonzero elements
## on the whole diagonal, @code{equilibrate} warns with the identifier
## @qcode{"luprep:singular"}, naming the structural rank (the size of the
## largest matching), and completes the permutation: the unmatched columns, in
## increasing order, receive the unmatched rows in increasing order.  The
## matched elements then lie on the diagonal of @var{B}, and the factors are
## those of static pivoting for an incomplete matching, which do not bring
## every matched element to magnitude 1 (@pxref{luprep_pivot}).  A row without
## nonzero elements is left unmatched, with the factor 1.
##
## Errors carry identifiers: @qcode{"luprep:invalidCall"} (wrong number of
## arguments or outputs), @qcode{"luprep:invalidOption"} (an option other
## than @qcode{"matrix"} or @qcode{"vector"}), @qcode{"luprep:invalidType"}
## (@var{A} not a numeric or logical matrix), @qcode{"luprep:notSquare"},
## and @qcode{"luprep:nonFinite"} (NaN or Inf in @var{A}, with its position).
## Ctrl-C interrupts a long call.
##
## Example:
##
## @example
## @group
## A = sparse ([1 2 0; 0 0 3; 4 0 5]);
## [P, R, C] = equilibrate (A);
## B = R*P*A*C;
## full (abs (diag (B)))'
##   @result{}  1   1   1
## max (abs (B(:))) <= 1 + eps
##   @result{}  1
## @end group
## @end example
##
## @seealso{luprep_pivot, luprep_symmetric}
## @end deftypefn

function varargout = equilibrate (varargin)

  ## (varargin and varargout, so that a wrong count raises "luprep:invalidCall")
  if (nargin < 1 || nargin > 2 || nargout > 3)
    __luprep_usage__ ("equilibrate");
  endif
  A = varargin{1};
  vector_form = false;
  if (nargin == 2)
    form = varargin{2};
    if (! (ischar (form) && isrow (form) && any (strcmpi (form, {"matrix", "vector"}))))
      error ("luprep:invalidOption",
             "equilibrate: the second argument must be \"matrix\" or \"vector\"");
    endif
    vector_form = strcmpi (form, "vector");
  endif

  [varargout{1:3}, rank] = __luprep__ ("equilibrate", "equilibrate", A, vector_form, 0);
  if (rank < rows (A))
    warning ("luprep:singular",
             "equilibrate: A is structurally singular (structural rank %d of %d); the permutation is completed with the unmatched rows",
             rank, rows (A));
  endif

endfunction


%!shared A, n
%! A = sparse ([1 2 0; 0 0 3; 4 0 5]);
%! n = 3;

## the promised properties, on the example of the help text
%!test
%! [P, R, C] = equilibrate (A);
%! B = R*P*A*C;
%! assert (issparse (P) && issparse (R) && issparse (C));
%! assert (full (abs (diag (B))), ones (n, 1), 4*eps);
%! assert (max (abs (B(:))) <= 1 + 4*eps);
%! assert (full (P' * P), eye (n));
%! assert (isdiag (R) && isdiag (C));

## the vector form is the matrix form
%!test
%! [P, R, C] = equilibrate (A);
%! [p, r, c] = equilibrate (A, "vector");
%! assert (iscolumn (p) && iscolumn (r) && iscolumn (c));
%! assert (full (P), full (sparse (1:n, p, 1, n, n)));
%! assert (full (diag (R)), r);
%! assert (full (diag (C)), c);
%! assert (r .* full (A)(p,:) .* c.', full (R*P*A*C));
%! assert (spdiags (r, 0, n, n) * A(p,:) * spdiags (c, 0, n, n), R*P*A*C);
%! [P2, R2, C2] = equilibrate (A, 'matrix');
%! assert (isequal (P2, P) && isequal (R2, R) && isequal (C2, C));
%! [p2, r2, c2] = equilibrate (A, "VECTOR");
%! assert (isequal (p2, p) && isequal (r2, r) && isequal (c2, c));

## generated matrices: random patterns with a full diagonal, values over many orders of
## magnitude, sparse and full, real and complex
%!test
%! rand ("seed", 7); randn ("seed", 7);
%! for n = [1 2 5 30 200]
%!   for density = [0.05 0.3]
%!     A = sprandn (n, n, density) .* 10 .^ (6 * sprandn (n, n, density)) + speye (n)(randperm (n),:);
%!     [P, R, C] = equilibrate (A);
%!     B = R*P*A*C;
%!     assert (full (abs (diag (B))), ones (n, 1), 1e-14);
%!     assert (max (abs (B(:))) <= 1 + 1e-14);
%!     [Pf, Rf, Cf] = equilibrate (full (A));
%!     assert (isequal (Pf, P) && isequal (Rf, R) && isequal (Cf, C));
%!   endfor
%! endfor

## complex elements count by magnitude, bit for bit
%!test
%! rand ("seed", 3);
%! Z = sprand (40, 40, 0.2) + 1i * sprand (40, 40, 0.2) + speye (40);
%! [P, R, C] = equilibrate (Z);
%! [Pa, Ra, Ca] = equilibrate (abs (Z));
%! assert (isequal (P, Pa) && isequal (R, Ra) && isequal (C, Ca));
%! B = R*P*Z*C;
%! assert (full (abs (diag (B))), ones (40, 1), 1e-14);

## other classes: single, integers and logical give the bits of their double values
%!test
%! M = [3 0 1; 0 2 0; 4 0 0];
%! [P, R, C] = equilibrate (M);
%! for cls = {"single", "int8", "uint16", "int64"}
%!   [Pc, Rc, Cc] = equilibrate (cast (M, cls{1}));
%!   assert (isequal (Pc, P) && isequal (Rc, R) && isequal (Cc, C));
%! endfor
%! [Pl, Rl, Cl] = equilibrate (M != 0);
%! [Pd, Rd, Cd] = equilibrate (double (M != 0));
%! assert (isequal (Pl, Pd) && isequal (Rl, Rd) && isequal (Cl, Cd));

## a stored zero is no element: the result is that of the matrix without it
%!test
%! S = sparse ([1 2; 3 4]);
%! Z = S;
%! Z(1,2) = 0;          # Octave drops it; so does equilibrate
%! [P, R, C] = equilibrate (Z);
%! [P2, R2, C2] = equilibrate (sparse ([1 0; 3 4]));
%! assert (isequal (P, P2) && isequal (R, R2) && isequal (C, C2));

## structurally singular: the completed permutation and the warning naming the rank
%!test
%! S = sparse ([2 0 0; 4 0 0; 1 3 8]);
%! warning ("off", "luprep:singular", "local");
%! [p, r, c] = equilibrate (S, "vector");
%! assert (sort (p), (1:3)');
%! ## C library: iperm = [1 2 0] (0-based), col_scale = [1 8/3 1], row_scale = 1
%! assert (p, [2; 3; 1]);
%! assert (r, [1; 1; 1]);
%! assert (c, [1; 8/3; 1], 4*eps);
%!warning <structural rank 2 of 3> equilibrate (sparse ([2 0 0; 4 0 0; 1 3 8]));
%!warning <structural rank 1 of 2> equilibrate ([1 0; 1 0]);
%!warning id=luprep:singular equilibrate (sparse ([1 1 1; 1 0 0; 1 0 0]));

## rows without nonzero elements are left unmatched, with the factor 1
%!warning <structural rank 0 of 2> equilibrate (sparse (2, 2));
%!test
%! warning ("off", "luprep:singular", "local");
%! [p, r, c] = equilibrate ([1 2 0; 0 0 0; 4 0 5], "vector");
%! assert (sort (p), (1:3)');
%! assert (r(p == 2), 1);
%! [p, r, c] = equilibrate ([0 0; 0 0], "vector");
%! assert ([p r c], [1 1 1; 2 1 1]);

## the worked example of the library's documentation
%!test
%! [p, r, c] = equilibrate (sparse ([4 2 0; 4 1 0; 0 0 3]), "vector");
%! assert (p, [2; 1; 3]);
%! assert (r, [0.25; 0.25; 1/3], eps);
%! assert (c, [1; 2; 1]);

## sizes 0 and 1
%!test
%! [P, R, C] = equilibrate (zeros (0, 0));
%! assert (size (P), [0 0]); assert (size (R), [0 0]); assert (size (C), [0 0]);
%! assert (issparse (P));
%! [p, r, c] = equilibrate (-5, "vector");
%! assert ([p r c], [1 0.2 1]);

## bad input: identifiers and messages
%!error <Invalid call to equilibrate> equilibrate ()
%!error <Invalid call to equilibrate> equilibrate (1, "vector", 3)
%!error <Invalid call to equilibrate> [a, b, c, d] = equilibrate (1)
%!error <"matrix" or "vector"> equilibrate (1, "vectors")
%!error <"matrix" or "vector"> equilibrate (1, 2)
%!error <must be a square matrix, but it is 2x3> equilibrate (ones (2, 3))
%!error <A\(2,1\) is NaN> equilibrate ([1 0; NaN 1])
%!error <row 2 of A holds NaN only> equilibrate ([1 0; NaN NaN])
%!error <A\(1,2\) is -Inf> equilibrate (sparse ([1 -Inf; 0 1]))
%!error <A\(2,2\) is Inf> equilibrate ([1 0; 0 complex(0, Inf)])
%!error <numeric or logical matrix, not char> equilibrate ("ab")
%!error <numeric or logical matrix, not cell> equilibrate ({1})
%!error <numeric or logical matrix, not struct> equilibrate (struct ())
%!error id=luprep:invalidCall equilibrate ()
%!error id=luprep:invalidOption equilibrate (1, "rows")
%!error id=luprep:invalidType equilibrate ("a")
%!error id=luprep:notSquare equilibrate (ones (2, 3))
%!error id=luprep:nonFinite equilibrate ([NaN 1; 1 1])
