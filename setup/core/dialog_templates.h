// The installer dialog templates in their compiled form (classic DLGTEMPLATE with font, class
// atoms, UTF-16 texts), for builds whose binaries have no resource section.
#pragma once

#include <cstddef>

namespace kavrel {

struct DialogTemplate {
    int id;
    const unsigned char* bytes;
    unsigned size;
};

// Generated at build time from the same resource script the Windows DLL is built from.
extern const DialogTemplate kDialogTemplates[];
extern const std::size_t kDialogTemplateCount;

// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace kavrel
