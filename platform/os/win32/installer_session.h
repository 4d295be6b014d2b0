// The Windows Installer session a custom action runs in: its properties and its log. Only the
// package's custom action library links it; nothing else runs inside msiexec.
#pragma once

#include <string>

namespace kavrel::os {

class InstallerSession {
public:
    // handle is the MSIHANDLE the installer passes to the action; the action does not own it.
    explicit InstallerSession(unsigned long handle) : handle_(handle) {}

    // "" when the property is unset (the installer makes no difference between the two).
    std::string Property(const std::string& name) const;
    // 0, or the installer's error.
    unsigned SetProperty(const std::string& name, const std::string& value);
    // A line in the installation log (msiexec /l*v), taken as written: no [property] expansion.
    void Log(const std::string& line);
    // A message box when the installation has a user interface; in the log always.
    void Error(const std::string& text);
    // Whether the installer writes a rollback script (an administrator can turn that off).
    bool RollbackEnabled() const;

private:
    unsigned long handle_;
};

}  // namespace kavrel::os
