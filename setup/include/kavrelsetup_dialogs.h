/* kavrelsetup's dialog templates on platforms without Windows resources.
 *
 * On Windows a host finds the templates in the library's module (RT_DIALOG, ids 100, 200 and
 * 12030, language 1033). Elsewhere the library exports the same bytes through this function. */
#ifndef KAVRELSETUP_DIALOGS_H
#define KAVRELSETUP_DIALOGS_H

#include "kavrelsetup.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* The classic dialog template with the given id (100, 200 or 12030), as a Windows resource would
 * hold it; the library owns the bytes for as long as it is loaded. Stores the size in bytes in
 * *size when size is not null (0 for an unknown id). Null for any other id. */
KAVREL_EXPORT const void* KaGetDialogTemplate(int id, unsigned* size);
#endif

#ifdef __cplusplus
}
#endif

#endif
