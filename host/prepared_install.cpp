#include "prepared_install.h"

#include "disk_checks.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/environment.h"

namespace kavrel::host {

PreparedInstall PrepareInstall(const InstallSettings& record, const std::string& productDirectory,
                               const std::optional<MailRequest>& mail) {
    PreparedInstall prepared;
    if (os::KindOf(productDirectory) != os::PathKind::Directory) {
        prepared.problems.push_back("the product folder " + productDirectory + " is missing");
        return prepared;
    }
    std::string scriptFolder = JoinPath(productDirectory, kProductScriptFolder, os::NativePathStyle());
    os::Listing scripts = os::ListFiles(scriptFolder);
    if (scripts.error != 0) {
        prepared.problems.push_back("cannot list the product's scripts in " + scriptFolder + ": " +
                                    os::ErrorText(scripts.error));
        return prepared;
    }
    prepared.plan = MakeInstallPlan(record, productDirectory, scripts.files, mail, os::NativePathStyle());
    prepared.problems = CheckPlan(prepared.plan, os::NativePathStyle());
    if (prepared.problems.empty()) prepared.problems = CheckDisk(prepared.plan);
    return prepared;
}

}  // namespace kavrel::host
