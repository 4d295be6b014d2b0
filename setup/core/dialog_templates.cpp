/*
 * Finds a dialog template by scanning the generated table in order, so the first entry with a
 * matching id wins.
 */
#include "core/dialog_templates.h"

namespace kavrel {

const DialogTemplate* FindDialogTemplate(int id) {
    for (std::size_t i = 0; i < kDialogTemplateCount; ++i) {
        if (kDialogTemplates[i].id == id) return &kDialogTemplates[i];
    }
    return nullptr;
}

}  // namespace kavrel
