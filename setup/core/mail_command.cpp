/*
 * Joins the separately quoted parts of the mailer's command line with blanks, program first.
 */
#include "core/mail_command.h"

#include "rules/windows_command_line.h"

namespace kavrel {

std::string MailCommandLine(std::string_view program, std::string_view file, std::string_view subject,
                            std::string_view address) {
    std::string line = QuoteProgramName(program);
    // Stopping here keeps the result empty, which is how the caller learns that nothing can be
    // started.
    if (line.empty()) return line;
    std::string quotedAddress = QuoteArgumentAlways(address);
    line += " " + QuoteArgument(file);
    line += " -s " + QuoteArgumentAlways(subject);
    line += " -t " + quotedAddress;
    line += " -f " + quotedAddress;
    return line;
}

}  // namespace kavrel
