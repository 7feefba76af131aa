## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {@var{r} =} luprep_structural_rank (@var{A})
## @deftypefnx {} {@var{r} =} luprep_structural_rank (@var{A}, "threads", @var{k})
## The structural rank of the m-by-n matrix @var{A}: the size of a maximum
## matching of its pattern, the largest rank any matrix with these nonzero
## positions can have.
##
## An explicitly stored zero is no element.  @var{A} may be rectangular,
## sparse or full, of any numeric class or logical.  A square @var{A} whose
## structural rank is below its order is structurally singular:
## @code{equilibrate} then warns with @qcode{"luprep:singular"}.
##
## Example:
##
## @example
## @group
## luprep_structural_rank (sparse ([2 0 0; 4 0 0; 1 3 8]))
##   @result{} 2
## @end group
## @end example
##
## @seealso{luprep_maximum_matching, luprep_block_triangular}
## @end deftypefn

function varargout = luprep_structural_rank (varargin)

  if (nargin < 1 || nargout > 1)
    __luprep_usage__ ("luprep_structural_rank");
  endif
  threads = __luprep_options__ ("luprep_structural_rank", varargin(2:end));
  varargout{1} = __luprep__ ("rank", "luprep_structural_rank", varargin{1}, threads);

endfunction


## against the generic rank of the pattern, and equilibrate's warning names the same rank
%!test
%! rand ("seed", 37);
%! for n = [1 5 12 30]
%!   A = sprand (n, n, min (1, 1.5 / n));
%!   r = luprep_structural_rank (A);
%!   assert (r, rank (full (spones (A) .* rand (n))));
%!   assert (r, nnz (luprep_maximum_matching (A)));
%! endfor
%!assert (luprep_structural_rank (sparse ([2 0 0; 4 0 0; 1 3 8])), 2)
%!assert (luprep_structural_rank (ones (3, 5)), 3)
%!assert (luprep_structural_rank (zeros (0, 0)), 0)
%!assert (luprep_structural_rank (speye (4) != 0), 4)
%!warning <structural rank 3 of 4> equilibrate (sparse ([1 1 1 0; 1 0 0 0; 1 0 0 0; 1 1 1 1]));

%!error <Invalid call to luprep_structural_rank> luprep_structural_rank ()
%!error <Invalid call to luprep_structural_rank> [a, b] = luprep_structural_rank (1)
%!error id=luprep:invalidType luprep_structural_rank ({})
