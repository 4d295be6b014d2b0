#include "steps/config_file.h"

#include "core/config_builder.h"
#include "os/file_system.h"
#include "core/text_mode.h"

namespace kavrel {

namespace {
constexpr std::size_t kPieceSize = 256 * 1024;
}  // namespace

ConfigFileResult WriteConfigFile(const std::string& templatePath, const std::string& configPath,
                                 const Settings& settings) {
    ConfigFileResult result;
    os::FileReader source(templatePath);
    if ((result.error = source.error()) != 0) return result;

    os::FileReplacement target(configPath);
    if ((result.error = target.error()) != 0) return result;

    TextModeDecoder decoder;
    ConfigBuilder builder(settings);
    std::string piece, text, config, bytes;
    for (;;) {
        if ((result.error = source.ReadPiece(piece, kPieceSize)) != 0) break;
        text.clear();
        config.clear();
        bytes.clear();
        if (piece.empty()) {
            decoder.Finish(text);
            builder.Add(text, config);
            builder.Finish(config);
        } else {
            decoder.Add(piece, text);
            builder.Add(text, config);
        }
        AppendTextMode(config, bytes);
        if ((result.error = target.Write(bytes)) != 0 || piece.empty()) break;
    }
    result.assignsRoot = builder.assignsRoot();
    if (result.error == 0) result.error = target.Commit();
    return result;
}

}  // namespace kavrel
