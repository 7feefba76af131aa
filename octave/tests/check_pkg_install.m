## -*- texinfo -*-
## @deftypefn {} {} check_pkg_install (@var{archive}, @var{scratch})
## The documented install route: @code{pkg install} of the package archive
## into a fresh prefix under @var{scratch} (not the user's packages), then
## @code{pkg load luprep}, a call of each function and its help text.  Ends
## Octave with status 0 when all of that works, 1 otherwise.
## @end deftypefn

function check_pkg_install (archive, scratch)
  status = 1;
  unwind_protect
    confirm_recursive_rmdir (false, "local");
    if (isfolder (scratch))
      rmdir (scratch, "s");
    endif
    mkdir (scratch);
    pkg ("prefix", fullfile (scratch, "share"), fullfile (scratch, "lib"));
    pkg ("local_list", fullfile (scratch, "octave_packages"));
    pkg ("global_list", fullfile (scratch, "octave_packages_global"));
    pkg ("install", "-local", archive);
    pkg ("load", "luprep");
    [P, R, C] = equilibrate (sparse ([1 2 0; 0 0 3; 4 0 5]));
    B = R*P*sparse ([1 2 0; 0 0 3; 4 0 5])*C;
    assert (full (abs (diag (B))), ones (3, 1), 4*eps);
    file = fullfile (scratch, "a.mtx");
    luprep_mmwrite (file, B);
    assert (isequal (luprep_mmread (file), B));
    s = luprep_pivot (B);
    assert (s.matched, 3);
    s = luprep_symmetric (speye (2));
    assert (s.scale, [1; 1]);
    assert (luprep_structural_rank (B), 3);
    assert (luprep_equilibrate (B).converged);
    for name = {"equilibrate", "luprep_pivot", "luprep_symmetric", "luprep_mmread", ...
                "luprep_mmwrite", "luprep_maximum_matching", "luprep_structural_rank", ...
                "luprep_block_triangular", "luprep_equilibrate"}
      text = help (name{1});
      assert (! isempty (strfind (text, "Example")), ["no example in the help of " name{1}]);
      assert (! isempty (strfind (which (name{1}), scratch)), [name{1} " is not the installed one"]);
    endfor
    printf ("installed and loaded from %s\n", fileparts (which ("equilibrate")));
    status = 0;
  unwind_protect_cleanup
    exit (status);
  end_unwind_protect
endfunction
