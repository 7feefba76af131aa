## -*- texinfo -*-
## @deftypefn {} {} run_octave_test (@var{name})
## Run the test blocks of the function or file @var{name}, print the count and
## end Octave with status 0 when every block passed (and there was one), 1
## otherwise.  CTest's runner of the package's tests.
## @end deftypefn

function run_octave_test (name)
  [passed, total] = test (name, "quiet", stdout);
  printf ("%s: %d of %d tests passed\n", name, passed, total);
  if (total == 0 || passed < total)
    exit (1);
  endif
  exit (0);
endfunction
