## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{s} =} luprep_equilibrate (@var{A})
## @deftypefnx {} {@var{s} =} luprep_equilibrate (@var{A}, @var{property}, @var{value}, @dots{})
## Scale the rows and columns of the m-by-n matrix @var{A} so that every row
## and column of @code{diag (s.row_scale) * A * diag (s.col_scale)} has norm 1:
## the one-pass max-norm scaling or the iterated equilibration (Ruiz) in the
## max-norm or the 1-norm, unsymmetric or with one factor per index, from
## scratch or from static pivoting's factors.  No matching is needed
## (@pxref{equilibrate} for the permutation and scaling of MATLAB's function).
##
## Properties (any case):
##
## @table @asis
## @item @qcode{"norm"}
## @qcode{"max"} (default) or @qcode{"one"} (iterated form only).
## @item @qcode{"method"}
## @qcode{"iterated"} (default): every step scales each row @var{i} by
## @code{1/sqrt(norm of row i)} and each column likewise, from the same step's
## norms, until the deviation @code{max |1 - norm|} over the nonzero rows and
## columns is at most @qcode{"tol"} or @qcode{"max_steps"} steps were made.
## @qcode{"one-pass"}: row factors bringing each row's largest magnitude to 1,
## then column factors doing the same for the row-scaled matrix.
## @item @qcode{"symmetric"}
## @code{true}: one factor per index, @code{s.scale}, for a square @var{A}
## with symmetric magnitudes, so that @code{D*A*D} stays symmetric.
## @item @qcode{"start"}
## @qcode{"none"} (default) or @qcode{"matching"}: start the iteration from
## static pivoting's factors (square @var{A}); @var{s} then also holds
## @code{perm}, @code{iperm} and @code{matched} as @code{luprep_pivot} gives
## them.
## @item @qcode{"power_of_two"}
## @code{true}: round each factor of the one pass down to a power of two, so
## that applying the factors is exact.
## @item @qcode{"tol"}
## The deviation to reach, default 1e-8.
## @item @qcode{"max_steps"}
## Steps at most, default 100.
## @item @qcode{"threads"}
## Threads of the call (0, the default, uses the processors); the factors are
## the same bits for any count.
## @end table
##
## The struct @var{s} holds @code{row_scale} (m-by-1), @code{col_scale}
## (n-by-1), @code{scale} (symmetric form), @code{steps}, @code{converged},
## @code{deviation}, @code{empty_rows} and @code{empty_cols} (rows and columns
## without a nonzero element, which keep the factor 1) and @code{shift} (the
## power of two by which row factors were multiplied and column factors
## divided to keep all factors normal doubles).  When the iteration stops
## before reaching @qcode{"tol"}, @code{converged} is false and a warning with
## the identifier @qcode{"luprep:notConverged"} says so.
##
## Errors: those of @code{equilibrate} (@qcode{"luprep:nonFinite"}, ...),
## @qcode{"luprep:notSquare"} (symmetric form or start from the matching on a
## rectangular @var{A}), @qcode{"luprep:notSymmetric"},
## @qcode{"luprep:factorRange"} (a factor that cannot be a normal double) and
## @qcode{"luprep:invalidOption"}.  Ctrl-C interrupts a long call.
##
## Example:
##
## @example
## @group
## A = sparse ([1e4 2; 3 1e-4]);
## s = luprep_equilibrate (A);
## B = diag (s.row_scale) * A * diag (s.col_scale);
## full (max (abs (B), [], 2))'
##   @result{}  1.0000   1.0000
## s.converged
##   @result{} 1
## @end group
## @end example
##
## @seealso{equilibrate, luprep_pivot, luprep_symmetric}
## @end deftypefn

function varargout = luprep_equilibrate (varargin)

  if (nargin < 1 || nargout > 1)
    __luprep_usage__ ("luprep_equilibrate");
  endif
  who = "luprep_equilibrate";
  opts = __luprep_options__ (who, varargin(2:end),
                             struct ("norm", "max", "method", "iterated", "symmetric", false,
                                     "start", "none", "power_of_two", false, "tol", 1e-8,
                                     "max_steps", 100));
  params.method = choice (who, "method", opts.method, {"iterated", "one-pass"});
  params.norm = choice (who, "norm", opts.norm, {"max", "one"});
  params.start = choice (who, "start", opts.start, {"none", "matching"});
  params.symmetric = flag (who, "symmetric", opts.symmetric);
  params.power_of_two = flag (who, "power_of_two", opts.power_of_two);
  if (! (isnumeric (opts.tol) && isreal (opts.tol) && isscalar (opts.tol) && opts.tol > 0))
    error ("luprep:invalidOption", "%s: \"tol\" must be a positive number", who);
  endif
  params.tol = double (opts.tol);
  if (! (isnumeric (opts.max_steps) && isscalar (opts.max_steps) && opts.max_steps >= 1
         && opts.max_steps == fix (opts.max_steps) && opts.max_steps <= intmax ("int32")))
    error ("luprep:invalidOption", "%s: \"max_steps\" must be a positive integer", who);
  endif
  params.max_steps = double (opts.max_steps);

  s = __luprep__ ("scaling", who, varargin{1}, params, opts.threads);
  if (! s.converged)
    warning ("luprep:notConverged",
             "%s: the deviation %g is above the tolerance %g after %d steps",
             who, s.deviation, params.tol, s.steps);
  endif
  varargout{1} = s;

endfunction

## The index (from 0) of `value` among `names` (any case), or an error naming the choices.
function k = choice (who, property, value, names)
  k = [];
  if (ischar (value) && isrow (value))
    k = find (strcmpi (value, names)) - 1;
  endif
  if (isempty (k))
    error ("luprep:invalidOption", "%s: \"%s\" must be %s", who, property,
           strjoin (strcat ('"', names, '"'), " or "));
  endif
endfunction

function b = flag (who, property, value)
  if (! ((islogical (value) || isnumeric (value)) && isscalar (value)))
    error ("luprep:invalidOption", "%s: \"%s\" must be true or false", who, property);
  endif
  b = logical (value);
endfunction


## The converged properties, both norms, both forms, on generated matrices
%!test
%! rand ("seed", 43); randn ("seed", 43);
%! for sz = {[30 30], [50 20], [20 50], [300 300]}
%!   [m, n] = deal (sz{1}(1), sz{1}(2));
%!   A = sprandn (m, n, 0.1) .* 10 .^ (4 * sprandn (m, n, 0.1)) + speye (m, n);
%!   s = luprep_equilibrate (A);
%!   B = abs (spdiags (s.row_scale, 0, m, m) * A * spdiags (s.col_scale, 0, n, n));
%!   assert (s.converged);
%!   assert (s.deviation <= 1e-8);
%!   rmax = full (max (B, [], 2));
%!   cmax = full (max (B, [], 1));
%!   assert (max (abs (1 - rmax(rmax > 0))) <= 1e-8);     # rows without elements keep 1
%!   assert (max (abs (1 - cmax(cmax > 0))) <= 1e-8);
%!   assert (s.row_scale(rmax == 0), ones (nnz (rmax == 0), 1));
%!   assert ([s.empty_rows s.empty_cols], [nnz(rmax == 0) nnz(cmax == 0)]);
%!   t = luprep_equilibrate (A, "threads", 1);
%!   assert (isequal (t, s));
%! endfor
%! ## the 1-norm converges where the pattern has total support: positive matrices
%! for n = [1 20 150]
%!   A = rand (n) .* 10 .^ (3 * rand (n));
%!   s = luprep_equilibrate (A, "norm", "one", "tol", 1e-10, "max_steps", 5000);
%!   B = abs (diag (s.row_scale) * A * diag (s.col_scale));
%!   assert (s.converged);
%!   assert (max (abs (1 - sum (B, 2))) <= 1e-10);
%!   assert (max (abs (1 - sum (B, 1))) <= 1e-10);
%!   assert (isequal (luprep_equilibrate (sparse (A), "norm", "one", "tol", 1e-10, "max_steps", 5000), s));
%! endfor

## one pass, and its powers of two: every entry at most 1, each row's largest in (1/2, 1]
%!test
%! rand ("seed", 47);
%! A = sprand (40, 30, 0.2) .* 10 .^ (3 * sprand (40, 30, 0.2));
%! s = luprep_equilibrate (A, "method", "one-pass");
%! B = abs (diag (s.row_scale) * A * diag (s.col_scale));
%! assert (max (B(:)) <= 1 + eps);
%! assert (s.steps, 0);
%! s = luprep_equilibrate (A, "Method", "ONE-PASS", "power_of_two", true);
%! assert (all (log2 ([s.row_scale; s.col_scale]) == round (log2 ([s.row_scale; s.col_scale]))));
%! B = abs (diag (s.row_scale) * A * diag (s.col_scale));
%! rmax = full (max (B, [], 2));
%! assert (all (rmax(rmax > 0) > 0.5 & rmax(rmax > 0) <= 1));
%! assert (s.empty_rows, nnz (! any (A, 2)));
%! assert (s.empty_cols, nnz (! any (A, 1)));

## the symmetric form: one factor per index, D*A*D symmetric with rows of max-norm 1
%!test
%! rand ("seed", 53);
%! L = sprand (60, 60, 0.05) .* 10 .^ (3 * sprand (60, 60, 0.05));
%! A = L + L.' + speye (60);
%! s = luprep_equilibrate (A, "symmetric", true);
%! assert (s.scale, s.row_scale);
%! assert (s.scale, s.col_scale);
%! B = abs (diag (s.scale) * A * diag (s.scale));
%! assert (max (abs (1 - max (B, [], 2))) <= 1e-8);

## starting from the matching: static pivoting's matching, and what the factors leave
%!test
%! rand ("seed", 59);
%! A = sprandn (100, 100, 0.05) + speye (100);
%! s = luprep_equilibrate (A, "start", "matching");
%! t = luprep_pivot (A);
%! assert (s.perm, t.perm);
%! assert (s.iperm, t.iperm);
%! assert (s.matched, 100);

## not converged: a warning, and the factors of the last step
%!warning <luprep_equilibrate: the deviation .* is above the tolerance> luprep_equilibrate (sparse ([1e8 1 0; 1 1e-8 1; 0 1 1e4]), "max_steps", 2);
%!warning id=luprep:notConverged luprep_equilibrate (sparse ([1e8 1; 1 1e-8]), "max_steps", 1);
%!test
%! warning ("off", "luprep:notConverged", "local");
%! s = luprep_equilibrate (sparse ([1e8 1; 1 1e-8]), "max_steps", 1);
%! assert (! s.converged);
%! assert (s.steps, 1);

%!error <Invalid call to luprep_equilibrate> luprep_equilibrate ()
%!error <"norm" must be "max" or "one"> luprep_equilibrate (1, "norm", "two")
%!error <"method" must be "iterated" or "one-pass"> luprep_equilibrate (1, "method", 1)
%!error <"tol" must be a positive number> luprep_equilibrate (1, "tol", -1)
%!error <"max_steps" must be a positive integer> luprep_equilibrate (1, "max_steps", 0.5)
%!error <"symmetric" must be true or false> luprep_equilibrate (1, "symmetric", "yes")
%!error <unknown property "steps"> luprep_equilibrate (1, "steps", 3)
%!error id=luprep:notSquare luprep_equilibrate (ones (2, 3), "symmetric", true)
%!error id=luprep:notSymmetric luprep_equilibrate ([1 2; 3 1], "symmetric", true)
%!error id=luprep:nonFinite luprep_equilibrate ([1 NaN])
%!error id=luprep:invalidOption luprep_equilibrate (1, "norm", "one", "method", "one-pass")
