// The exported C functions: they translate the boundary (calling convention, record, in-place
// rewrites, result codes) and leave the work to the core.
#include <new>
#include <optional>
#include <string>

#include "steps/backup.h"
#include "steps/config_file.h"
#include "core/config_builder.h"
#include "core/install_settings.h"
#include "core/install_summary.h"
#include "kavrelsetup.h"
#include "core/mail_command.h"
#include "os/clock.h"
#include "os/file_system.h"
#include "os/message_box.h"
#include "os/process.h"
#include "core/path_rules.h"
#include "core/placement.h"
#include "steps/script_file.h"
#include "core/text_mode.h"

namespace {

constexpr int kFailed = -1;

// No exception may cross into the host: running out of memory is a failure like any other.
template <typename Work>
int Guarded(int onFailure, Work work) {
    try {
        return work();
    } catch (...) {
        return onFailure;
    }
}

int Written(int error) { return error == 0 ? 0 : kFailed; }

// A host that passes no string or no record gets the export's failure, before anything is read
// or written, instead of a crash inside its own process.
template <typename... Pointers>
bool AnyNull(const Pointers*... pointers) {
    return ((pointers == nullptr) || ...);
}

}  // namespace

extern "C" {

int KAVREL_CALL KaInstallKavrelFile(const char* source, const char* destination, char* header) {
    using namespace kavrel;
    if (AnyNull(source, destination, header)) return kFailed;
    return Guarded(kFailed, [&] {
        os::FileReader script(source);
        if (script.error() != 0) {
            // The destination stays as it was; the box's answer is the result.
            int pressed = os::ShowWarning(std::string(kInstallationCaption), MissingSourceMessage(source));
            return pressed != 0 ? pressed : kFailed;
        }
        NormalizeSlashes(header);
        return Written(WritePlacedScript(script, destination, header));
    });
}

int KAVREL_CALL KaInstallBootStrap(const char* bootstrapPath, char* scriptPath) {
    using namespace kavrel;
    if (AnyNull(bootstrapPath, scriptPath)) return kFailed;
    return Guarded(kFailed, [&] {
        NormalizeSlashes(scriptPath);
        return Written(os::ReplaceFileContent(bootstrapPath, BootstrapLine(scriptPath)));
    });
}

int KAVREL_CALL KaBuildConfigFile(const char* templatePath, const char* configPath, InstallSettings* settings) {
    using namespace kavrel;
    if (AnyNull(templatePath, configPath, settings)) return kFailed;
    return Guarded(kFailed, [&] {
        // The previous configuration is kept first, whether or not the template can be read.
        BackupExistingFile(configPath);

        ConfigFileResult written = WriteConfigFile(templatePath, configPath, ConfigSettingsOf(*settings));
        // The host sees the forward-slash form that the product was given. A root that fills its
        // field has no terminator, and the bytes after it are the host's own.
        if (written.assignsRoot) NormalizeSlashes(settings->RootDirectory, sizeof settings->RootDirectory);
        return Written(written.error);
    });
}

// The product's scripts read the password as it stands, so it is stored in clear.
int KAVREL_CALL KaStorePassword(const char* path, const char* password) {
    using namespace kavrel;
    if (AnyNull(path, password)) return kFailed;
    return Guarded(kFailed, [&] { return Written(os::ReplaceFileContent(path, password)); });
}

int KAVREL_CALL KaSilentExec(const char* commandLine) {
    using namespace kavrel;
    // As for a command line that names no program that can be found.
    if (AnyNull(commandLine)) return os::kStartFileNotFound;
    return Guarded(os::kStartOutOfResources, [&] { return os::StartDetached(commandLine); });
}

int KAVREL_CALL KaCreateInstallSummaryFile(const char* path, const InstallSettings* settings) {
    using namespace kavrel;
    if (AnyNull(path, settings)) return kFailed;
    return Guarded(kFailed, [&] {
        std::optional<CivilDate> today = os::UtcToday();
        if (!today) return kFailed;
        std::string summary = InstallSummary(ReadSettings(*settings), *today);
        return Written(os::ReplaceFileContent(path, EncodeTextMode(summary)));
    });
}

int KAVREL_CALL KaMailSummaryFile(const char* mailer, const char* file, const char* subject, const char* address) {
    using namespace kavrel;
    // Without any one of the four there is no mail to send: nothing is started.
    if (AnyNull(mailer, file, subject, address)) return os::kStartFileNotFound;
    return Guarded(os::kStartOutOfResources, [&] {
        std::string commandLine = MailCommandLine(mailer, file, subject, address);
        // Only a program name holding a quote gives no line, and no file has such a name.
        if (commandLine.empty()) return os::kStartFileNotFound;
        return os::StartDetached(commandLine);
    });
}

}  // extern "C"
