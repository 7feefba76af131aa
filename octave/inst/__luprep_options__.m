## -*- texinfo -*-
## @deftypefn  {} {@var{threads} =} __luprep_options__ (@var{who}, @var{args})
## @deftypefnx {} {@var{opts} =} __luprep_options__ (@var{who}, @var{args}, @var{defaults})
## Internal: the options of a package function from the property/value pairs
## in the cell array @var{args}.  Every function knows @qcode{"threads"}: the
## number of threads of the library call, a non-negative integer (0, the
## default, uses the processors, and one thread for small inputs).  With
## @var{defaults}, a struct whose lower-case field names are the function's
## other properties, the result is that struct with the values given (any
## case of the name) and the field @code{threads}; the caller checks them.
## Raises @qcode{"luprep:invalidOption"} for anything else.
## @end deftypefn

function opts = __luprep_options__ (who, args, defaults)
  if (nargin < 3)
    defaults = struct ();
  endif
  opts = defaults;
  opts.threads = 0;
  if (mod (numel (args), 2) != 0)
    error ("luprep:invalidOption", "%s: options must be PROPERTY, VALUE pairs", who);
  endif
  for k = 1:2:numel (args)
    property = args{k};
    value = args{k+1};
    if (! ischar (property) || ! isrow (property))
      error ("luprep:invalidOption", "%s: PROPERTY must be a string", who);
    endif
    name = lower (property);
    if (strcmp (name, "threads"))
      if (! (isnumeric (value) && isreal (value) && isscalar (value) && value >= 0
             && value == fix (value) && value <= intmax ("int32")))
        error ("luprep:invalidOption",
               "%s: \"threads\" must be a non-negative integer", who);
      endif
      opts.threads = double (value);
    elseif (isfield (defaults, name))
      opts.(name) = value;
    else
      error ("luprep:invalidOption", "%s: unknown property \"%s\"", who, property);
    endif
  endfor
  if (nargin < 3)
    opts = opts.threads;
  endif
endfunction
