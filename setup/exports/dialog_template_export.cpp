// Where the library cannot carry Windows resources, a host reaches the dialog templates through
// this export instead of FindResource/LoadResource. The Windows DLL does not export it.
#include "core/dialog_templates.h"
#include "kavrelsetup_dialogs.h"

extern "C" const void* KaGetDialogTemplate(int id, unsigned* size) {
    const kavrel::DialogTemplate* found = kavrel::FindDialogTemplate(id);
    if (size != nullptr) *size = found != nullptr ? found->size : 0;
    return found != nullptr ? found->bytes : nullptr;
}
