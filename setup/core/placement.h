// The bytes of the files that place the product's scripts: the one-line bootstrap script that
// the launcher hands to Perl, and the warning about a missing source.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// Caption of the warning box; the trailing blank is part of it.
inline constexpr std::string_view kInstallationCaption = "Installation ";

// do "<path>"; die $@ if $@;  with the path's slashes normalised and its drive dropped, no line
// break. The path sits in a double-quoted Perl string, so ", \, $ and @ are escaped: Perl runs
// the named file and expands nothing in its name. A die in the named file is raised again, so
// Perl prints its message and ends with a failure status. A file that cannot be read at all
// leaves $@ empty (do sets $! instead) and goes unreported by this line.
std::string BootstrapLine(std::string_view scriptPath);

// The warning text for a source that cannot be read, naming it as the host passed it.
std::string MissingSourceMessage(std::string_view sourcePath);

}  // namespace kavrel
