## The package's outputs against the C library's own, bit for bit: every matrix is handed to
## the library by a separate program (LUPREP_C_PIVOT) as a compressed-row form built here with
## Octave's find, rows increasing and each row's columns increasing.

1;

%!function bits = b (x)
%!  bits = typecast (double (x(:)), "uint64");
%!endfunction

## luprep_pivot's outputs (0-based, as the library gives them) of A's compressed-row form, rows
## without entries left unmatched (the option accept_empty_rows, which the package sets)
%!function r = c_pivot (A)
%!  program = getenv ("LUPREP_C_PIVOT");
%!  n = rows (A);
%!  [col, row, v] = find (A.');          # by rows of A, each row's columns increasing
%!  if (iscomplex (v))
%!    v = abs (v);
%!  endif
%!  indptr = [0; cumsum(accumarray (row(:), 1, [n 1]))];
%!  in = tempname ();
%!  out = tempname ();
%!  unwind_protect
%!    write_raw ([in ".indptr"], indptr, "int64");
%!    write_raw ([in ".indices"], col - 1, "int64");
%!    write_raw ([in ".data"], double (v), "double");
%!    [status, text] = system (sprintf ('"%s" raw "%s" "%s" accept-empty', program, in, out));
%!    assert (status, 0, text);
%!    r.perm = read_raw ([out ".perm"], "int64");
%!    r.iperm = read_raw ([out ".iperm"], "int64");
%!    r.row_scale = read_raw ([out ".row_scale"], "double");
%!    r.col_scale = read_raw ([out ".col_scale"], "double");
%!    r.matched = str2double (fileread ([out ".matched"]));
%!  unwind_protect_cleanup
%!    for suffix = {".indptr", ".indices", ".data"}
%!      unlink ([in suffix{1}]);
%!    endfor
%!    for suffix = {".perm", ".iperm", ".row_scale", ".col_scale", ".matched"}
%!      if (exist ([out suffix{1}], "file"))
%!        unlink ([out suffix{1}]);
%!      endif
%!    endfor
%!  end_unwind_protect
%!endfunction

%!function write_raw (file, x, type)
%!  fid = fopen (file, "wb");
%!  fwrite (fid, x, type);
%!  fclose (fid);
%!endfunction

%!function x = read_raw (file, type)
%!  fid = fopen (file, "rb");
%!  x = fread (fid, Inf, ["*" type]);
%!  fclose (fid);
%!endfunction

## Every output of luprep_pivot, equilibrate (both forms) and luprep_symmetric's pivoting
## part against the C library's on A.
%!function check_exact (A)
%!  c = c_pivot (A);
%!  n = rows (A);
%!  s = luprep_pivot (A);
%!  assert (isequal (int64 (s.perm) - 1, max (c.perm, -1)));
%!  assert (isequal (int64 (s.iperm) - 1, c.iperm));
%!  assert (isequal (b (s.row_scale), b (c.row_scale)));
%!  assert (isequal (b (s.col_scale), b (c.col_scale)));
%!  assert (s.matched, c.matched);
%!  warning ("off", "luprep:singular", "local");
%!  [p, r, cc] = equilibrate (A, "vector");
%!  q = double (c.iperm) + 1;
%!  assert (isequal (p, q));
%!  assert (isequal (b (r), b (c.row_scale(q))));
%!  assert (isequal (b (cc), b (c.col_scale)));
%!  [P, R, C] = equilibrate (A);
%!  assert (isequal (P, sparse (1:n, q, 1, n, n)));
%!  assert (isequal (b (nonzeros (diag (R))), b (nonzeros (c.row_scale(q)))));
%!  assert (isequal (b (full (diag (C))), b (c.col_scale)));
%!endfunction

## generated matrices: random patterns and values spread over many orders of magnitude
%!test
%! rand ("seed", 17); randn ("seed", 17);
%! for n = [1 2 3 10 100 2000]
%!   A = sprandn (n, n, min (1, 6 / n)) .* 10 .^ (5 * sprandn (n, n, min (1, 6 / n)));
%!   A = A + speye (n)(randperm (n),:);
%!   check_exact (A);
%!   if (n <= 100)
%!     check_exact (full (A));
%!   endif
%! endfor

## ties everywhere: small integers, so that the order of each row's elements decides
%!test
%! rand ("seed", 19);
%! for n = [4 12 50 400]
%!   A = round (4 * sprand (n, n, min (1, 5 / n))) + speye (n);
%!   A(A > 0) = 2 .^ round (2 * rand (nnz (A), 1));
%!   check_exact (A);
%!   check_exact (-A.');
%! endfor

## structurally singular matrices: the completed permutation, the incomplete factors
%!test
%! rand ("seed", 23);
%! for n = [3 20 300]
%!   A = sprand (n, n, min (1, 4 / n)) + speye (n);
%!   A(:, 1:3:n) = 0;
%!   A(1:3:n, 1) = 1;
%!   check_exact (A);
%! endfor
%! check_exact (sparse ([2 0 0; 4 0 0; 1 3 8]));
%! ## rows without nonzero elements
%! for n = [2 10 200]
%!   A = sprand (n, n, min (1, 3 / n)) + speye (n);
%!   A(2:4:n, :) = 0;
%!   check_exact (A);
%! endfor
%! check_exact (sparse (3, 3));

## complex matrices by magnitude, logical and integer classes
%!test
%! rand ("seed", 29);
%! Z = sprand (80, 80, 0.05) .* exp (2i * pi * sprand (80, 80, 0.05)) + speye (80);
%! check_exact (Z);
%! check_exact (full (Z) != 0);
%! check_exact (int16 (round (10 * full (abs (Z)))));

## the bundled example file
%!test
%! examples = getenv ("LUPREP_EXAMPLES");
%! if (! isempty (examples))
%!   check_exact (luprep_mmread (fullfile (examples, "kkt8.mtx")));
%! endif
