## -*- texinfo -*-
## @deftypefn {} {} __luprep_usage__ (@var{name})
## Internal: raise the error @qcode{"luprep:invalidCall"} with the usage of the
## package function @var{name}, as @code{print_usage} words it.
## @end deftypefn

function __luprep_usage__ (name)
  try
    print_usage (name);
  catch err
    error ("luprep:invalidCall", "%s", err.message);
  end_try_catch
endfunction
