#include "core/placement.h"

#include "core/path_rules.h"
#include "core/perl_literal.h"

namespace kavrel {

std::string BootstrapLine(std::string_view scriptPath) {
    std::string normalized = NormalizeSlashes(scriptPath);
    return "do \"" + EscapeForDoubleQuotes(DriveStrip(normalized)) + "\"";
}

std::string MissingSourceMessage(std::string_view sourcePath) {
    std::string message = "File: ";
    message.append(sourcePath);
    message.append(" was not found.\nInstallation problem.");
    return message;
}

}  // namespace kavrel
