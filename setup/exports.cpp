// The exported C functions: they translate the boundary (calling convention, record, in-place
// rewrites, result codes) and leave the work to the core.
#include <string>

#include "backup.h"
#include "config_builder.h"
#include "install_settings.h"
#include "kavrelsetup.h"
#include "os/file_system.h"
#include "path_rules.h"
#include "text_mode.h"

namespace {

constexpr int kFailed = -1;

}  // namespace

extern "C" {

int KAVREL_CALL KaInstallKavrelFile(const char*, const char*, char*) { return kFailed; }

int KAVREL_CALL KaInstallBootStrap(const char*, char*) { return kFailed; }

int KAVREL_CALL KaBuildConfigFile(const char* templatePath, const char* configPath, InstallSettings* settings) {
    using namespace kavrel;
    kavrel::BackupExistingFile(configPath);

    os::ReadResult templateFile = os::ReadWholeFile(templatePath);
    if (templateFile.error != 0) return kFailed;

    BuiltConfig config = BuildConfig(DecodeTextMode(templateFile.bytes), ReadSettings(*settings));
    // The host sees the forward-slash form it was given to the product.
    if (config.assignsRoot) NormalizeSlashes(settings->RootDirectory);

    return os::ReplaceFileContent(configPath, EncodeTextMode(config.text)) == 0 ? 0 : kFailed;
}

int KAVREL_CALL KaStorePassword(const char*, const char*) { return kFailed; }

int KAVREL_CALL KaSilentExec(const char*) { return kFailed; }

int KAVREL_CALL KaCreateInstallSummaryFile(const char*, const InstallSettings*) { return kFailed; }

int KAVREL_CALL KaMailSummaryFile(const char*, const char*, const char*, const char*) { return kFailed; }

}  // extern "C"
