## Copyright (C) 2026 The luprep developers
## SPDX-License-Identifier: BSD-3-Clause

## -*- texinfo -*-
## @deftypefn  {} {} luprep_mmwrite (@var{file}, @var{A})
## @deftypefnx {} {} luprep_mmwrite (@var{file}, @var{A}, @var{field})
## @deftypefnx {} {} luprep_mmwrite (@dots{}, "threads", @var{k})
## Write the real matrix @var{A} (sparse or full, any size) to the Matrix
## Market coordinate file @var{file}.
##
## The file is @qcode{"general"}, its entries the nonzero elements of @var{A}
## row by row, each row's columns increasing, with 1-based indices.
## @var{field} is @qcode{"real"} (the default: each value in the shortest
## form that reads back to the same double), @qcode{"integer"} (the values
## must be integers) or @qcode{"pattern"} (no values).  A name ending in
## @file{.gz} is written gzip-compressed.  The file is written under a
## temporary name and renamed when complete: a failed write leaves no file.
##
## Errors: @qcode{"luprep:invalidType"} for a complex or non-numeric
## @var{A}, @qcode{"luprep:invalidMatrix"} for NaN or Inf values or
## non-integers in an integer file, @qcode{"luprep:cannotWrite"} when the file
## cannot be written, @qcode{"luprep:invalidOption"} for an unknown
## @var{field}.
##
## Example:
##
## @example
## luprep_mmwrite ("a.mtx.gz", speye (3), "integer");
## @end example
##
## @seealso{luprep_mmread}
## @end deftypefn

function varargout = luprep_mmwrite (varargin)

  if (nargin < 2 || nargout > 0)
    __luprep_usage__ ("luprep_mmwrite");
  endif
  [file, A] = varargin{1:2};
  varargin(1:2) = [];
  if (! (ischar (file) && isrow (file)))
    error ("luprep:invalidType", "luprep_mmwrite: FILE must be a string");
  endif
  field = "real";
  if (mod (numel (varargin), 2) == 1)
    field = varargin{1};
    varargin(1) = [];
    if (! (ischar (field) && isrow (field)))
      error ("luprep:invalidOption",
             "luprep_mmwrite: FIELD must be \"real\", \"integer\" or \"pattern\"");
    endif
  endif
  threads = __luprep_options__ ("luprep_mmwrite", varargin);
  __luprep__ ("mmwrite", "luprep_mmwrite", file, A, lower (field), threads);

endfunction


## what the file holds: banner, size line, entries row by row with columns increasing
%!test
%! f = [tempname() ".mtx"];
%! unwind_protect
%!   luprep_mmwrite (f, [0 2.5; -1 0; 3 4], "threads", 2);
%!   text = fileread (f);
%!   assert (text, ["%%MatrixMarket matrix coordinate real general\n" ...
%!                  "3 2 4\n1 2 2.5\n2 1 -1\n3 1 3\n3 2 4\n"]);
%!   luprep_mmwrite (f, sparse ([0 1; 1 1]), "pattern");
%!   assert (fileread (f), ["%%MatrixMarket matrix coordinate pattern general\n" ...
%!                          "2 2 3\n1 2\n2 1\n2 2\n"]);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## a failed write leaves no file
%!test
%! f = [tempname() ".mtx"];
%! fail ("luprep_mmwrite (f, [1 NaN])", "luprep_mmwrite: ");
%! assert (! exist (f, "file"));
%! fail ("luprep_mmwrite (f, [1.5 2], 'integer')", "luprep_mmwrite: ");
%! assert (! exist (f, "file"));

%!error id=luprep:invalidMatrix luprep_mmwrite ([tempname() ".mtx"], [1 Inf])
%!error id=luprep:cannotWrite luprep_mmwrite ("/nonexistent/luprep/a.mtx", 1)
%!error id=luprep:invalidType luprep_mmwrite ([tempname() ".mtx"], [1i 2])
%!error id=luprep:invalidType luprep_mmwrite ([tempname() ".mtx"], {1})
%!error id=luprep:invalidOption luprep_mmwrite ([tempname() ".mtx"], 1, "complex")
%!error <Invalid call to luprep_mmwrite> luprep_mmwrite ("a.mtx")
%!error <Invalid call to luprep_mmwrite> x = luprep_mmwrite ([tempname() ".mtx"], 1)
