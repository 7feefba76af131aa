## -*- texinfo -*-
## @deftypefn  {} {} equilibrate_bench ()
## @deftypefnx {} {} equilibrate_bench (@var{repeats})
## @deftypefnx {} {} equilibrate_bench (@var{repeats}, @var{file}, @dots{})
## The Octave wrapper's overhead against the library call it makes, on matrices
## with 10^6 entries or more: four generated families and any Matrix Market
## @var{file}s given.  For each matrix and each form (@qcode{"matrix"},
## @qcode{"vector"}) and thread count (the default and 1), the medians over
## @var{repeats} calls (default 7, after one call to warm up) of
##
## @table @asis
## @item total
## the whole call of the oct-file's command that @code{equilibrate} makes
## (the m-file's own checks around it, a constant, are measured once),
## @item library
## the library's @code{luprep_pivot} alone, timed inside the oct-file,
## @item convert
## Octave's column storage to the compressed-row copy,
## @item outputs
## building @var{P}, @var{R}, @var{C} (or @var{p}, @var{r}, @var{c}),
## @end table
##
## @noindent
## and the overhead (total - library) as a share of the library call, one
## self-describing line per measurement.  The output hash of each matrix (of
## @var{p}, @var{r} and @var{c}'s bits) shows that a change left the results
## alone.  Run from the repository:
##
## @example
## OPENBLAS_NUM_THREADS=1 octave-cli --path build/octave/inst --path octave/bench \
##     --eval "equilibrate_bench"
## @end example
## @end deftypefn

function equilibrate_bench (repeats, varargin)
  if (nargin < 1)
    repeats = 7;
  endif
  warning ("off", "luprep:singular", "local");
  cases = generated_matrices ();
  for k = 1:numel (varargin)
    cases(end+1,:) = {varargin{k}, luprep_mmread(varargin{k})};
  endfor
  printf ("# %s, Octave %s, %d processors, medians of %d calls\n",
          datestr (now (), 31), OCTAVE_VERSION, nproc (), repeats);
  ## the m-file's own cost (argument checks, the warning test), the same for every matrix
  mfile = zeros (repeats, 1);
  for i = 1:repeats
    start = tic ();
    [P, R, C] = equilibrate (1);
    whole = toc (start);
    start = tic ();
    [P, R, C] = __luprep__ ("equilibrate", "equilibrate", 1, false, 0);
    mfile(i) = 1000 * (whole - toc (start));
  endfor
  printf ("equilibrate.m around the oct-file: %.3f ms a call\n", median (mfile));
  for k = 1:rows (cases)
    [name, A] = cases{k,:};
    [p, r, c] = equilibrate (A, "vector");
    printf ("%s: n %d, nnz %d, output hash %s\n", name, rows (A), nnz (A),
            hash ("md5", char ([typecast(p, "uint8"); typecast(r, "uint8"); typecast(c, "uint8")]')));
    for form = {"matrix", "vector"}
      for threads = [0 1]
        measure (name, A, form{1}, threads, repeats);
      endfor
    endfor
  endfor
endfunction

function measure (name, A, form, threads, repeats)
  vector_form = strcmp (form, "vector");
  call (A, form, vector_form, threads);          # warm up
  t = zeros (repeats, 4);
  for i = 1:repeats
    [t(i,1), times] = call (A, form, vector_form, threads);
    t(i,2:4) = [times.library_ms, times.convert_ms, times.output_ms];
  endfor
  m = median (t, 1);
  printf ("  %-9s %-6s threads %-2d total %8.2f ms  library %8.2f ms  convert %7.2f ms  outputs %6.2f ms  overhead %5.1f %%\n",
          name, form, threads, m(1), m(2), m(3), m(4), 100 * (m(1) - m(2)) / m(2));
endfunction

## One call of the oct-file's command, timed from outside, and the times it took inside.
function [total_ms, times] = call (A, form, vector_form, threads)
  start = tic ();
  [P, R, C, ~, times] = __luprep__ ("equilibrate", "equilibrate", A, vector_form, threads);
  total_ms = 1000 * toc (start);
endfunction

## Families with 10^6 entries or more, their values spread over orders of magnitude.
function cases = generated_matrices ()
  rand ("seed", 1); randn ("seed", 1);
  cases = {};
  n = 1e5;                                   # random, 10 a row, a full diagonal hidden
  cases(end+1,:) = {"random", spread(sprandn (n, n, 10 / n) + speye (n)(randperm (n),:))};
  n = 1e6;                                   # random, 2 a row, many rows tied
  cases(end+1,:) = {"sparse", spread(sprand (n, n, 2 / n) + speye (n)(randperm (n),:))};
  k = 500; n = k^2;                          # convection-diffusion, rows shuffled
  T = spdiags ([-1.5 * ones(k, 1), 2 * ones(k, 1), -0.5 * ones(k, 1)], -1:1, k, k);
  G = kron (speye (k), T) + kron (T, speye (k));
  cases(end+1,:) = {"grid", spread(G(randperm (n),:))};
  n = 2e4;                                   # a band of 61 diagonals
  cases(end+1,:) = {"band", spread(spdiags (randn (n, 61), -30:30, n, n))};
endfunction

## A with each element multiplied by 10^(3 g), g standard normal.
function A = spread (A)
  [i, j, v] = find (A);
  A = sparse (i, j, v .* 10 .^ (3 * randn (size (v))), rows (A), columns (A));
endfunction
