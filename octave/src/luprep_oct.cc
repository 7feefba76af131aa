// __luprep__, the one entry point of the oct-file: the functions of the package (m-files that
// check their arguments and carry the help) call it with a command name.
#include <string>

#include <octave/oct.h>

#include "oct_commands.h"

namespace {

using Command = octave_value_list (*)(const char *, const octave_value_list &);

struct CommandEntry {
    const char *name;
    Command run;
};

// Searched from top to bottom with exact, case-sensitive comparison. A new command needs a row
// here and a declaration in oct_commands.h.
const CommandEntry commands[] = {
    {"equilibrate", luprep_octave::equilibrate_command},
    {"pivot", luprep_octave::pivot_command},
    {"symmetric", luprep_octave::symmetric_command},
    {"mmread", luprep_octave::mmread_command},
    {"mmwrite", luprep_octave::mmwrite_command},
    {"matching", luprep_octave::matching_command},
    {"rank", luprep_octave::rank_command},
    {"block_triangular", luprep_octave::block_triangular_command},
    {"scaling", luprep_octave::scaling_command},
};

}  // namespace

DEFUN_DLD(__luprep__, args, ,
          "-*- texinfo -*-\n"
          "@deftypefn {} {@dots{} =} __luprep__ (@var{command}, @var{who}, @dots{})\n"
          "Internal entry point of the luprep package: runs @var{command} of the C library "
          "for the function @var{who}.  Call the package's functions instead.\n"
          "@end deftypefn")
{
    // The count is tested first, so args(0) and args(1) are read only when they exist.
    if (args.length() < 2 || !args(0).is_string() || !args(1).is_string())
        error_with_id("luprep:invalidCall", "__luprep__: COMMAND and WHO must be strings");
    const std::string command = args(0).string_value();
    const std::string who = args(1).string_value();
    // The slice drops the command and WHO, so a command counts from the third argument: for
    // ("rank", "f", A, 4) it sees args(0) = A and args(1) = 4. The pointer from who.c_str() is
    // kept by LibraryCall, so the string must outlive the run, as this local does.
    for (const CommandEntry &entry : commands)
        if (command == entry.name) return entry.run(who.c_str(), args.slice(2, args.length() - 2));
    // Raises an Octave error, a C++ exception, so no return value is needed here.
    error_with_id("luprep:invalidCall", "__luprep__: unknown command \"%s\"", command.c_str());
}
