#include "core/placement.h"

#include "core/path_rules.h"
#include "core/perl_literal.h"

namespace kavrel {

std::string BootstrapLine(std::string_view scriptPath) {
    std::string normalized = NormalizeSlashes(scriptPath);
    // do FILE keeps a die of the file to itself, in $@: without the second statement the
    // launcher would end with status 0 and no word of the failure.
    return "do \"" + EscapeForDoubleQuotes(DriveStrip(normalized)) + "\"; die $@ if $@;";
}

std::string MissingSourceMessage(std::string_view sourcePath) {
    std::string message = "File: ";
    message.append(sourcePath);
    message.append(" was not found.\nInstallation problem.");
    return message;
}

}  // namespace kavrel
