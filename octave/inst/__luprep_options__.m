## -*- texinfo -*-
## @deftypefn {} {@var{threads} =} __luprep_options__ (@var{who}, @var{args})
## Internal: the options of a package function from the property/value pairs
## in the cell array @var{args}.  The one property is @qcode{"threads"}: the
## number of threads of the library call, a non-negative integer (0, the
## default, uses the processors, and one thread for small inputs).  Raises
## @qcode{"luprep:invalidOption"} for anything else.
## @end deftypefn

function threads = __luprep_options__ (who, args)
  threads = 0;
  if (mod (numel (args), 2) != 0)
    error ("luprep:invalidOption", "%s: options must be PROPERTY, VALUE pairs", who);
  endif
  for k = 1:2:numel (args)
    property = args{k};
    value = args{k+1};
    if (! ischar (property) || ! isrow (property))
      error ("luprep:invalidOption", "%s: PROPERTY must be a string", who);
    endif
    switch (lower (property))
      case "threads"
        if (! (isnumeric (value) && isreal (value) && isscalar (value) && value >= 0
               && value == fix (value) && value <= intmax ("int32")))
          error ("luprep:invalidOption",
                 "%s: \"threads\" must be a non-negative integer", who);
        endif
        threads = double (value);
      otherwise
        error ("luprep:invalidOption", "%s: unknown property \"%s\"", who, property);
    endswitch
  endfor
endfunction
