/* kavrelsetup: the library an installer host loads to put Kavrel in place.
 *
 * Every text argument is a NUL-terminated string in the system's ANSI code page.
 * Every export returns 0 on success and a non-zero value on failure (see each function).
 * Three arguments are rewritten in place (backslashes become forward slashes), so the host
 * must pass writable memory for them: the header text of KaInstallKavrelFile, the script path
 * of KaInstallBootStrap and the RootDirectory field of the settings record.
 * A null pointer in place of any string or of the record is refused: the export does nothing
 * and returns its failure result (-1 for the file exports; 2, ERROR_FILE_NOT_FOUND, for
 * KaSilentExec and KaMailSummaryFile, as WinExec gives for a program it cannot find).
 * On POSIX a file the library replaces keeps its own permission bits, less set-uid, set-gid,
 * sticky and write for others; a symbolic link in its place is replaced by a new file with the
 * mode of any new file (0666 less the umask), its target left alone. Backups take the copied
 * file's bits under the same rule, narrowed by the umask.
 */
#ifndef KAVRELSETUP_H
#define KAVRELSETUP_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KAVREL_CALL __stdcall
#else
#define KAVREL_CALL
#endif

#if defined(KAVREL_BUILDING_SETUP) && !defined(_WIN32)
#define KAVREL_EXPORT __attribute__((visibility("default")))
#else
#define KAVREL_EXPORT
#endif

/* The record the host fills from the installer's dialogs. Hosts fill it by position, so the
 * field offsets are part of the interface. Each field holds a NUL-terminated string; the
 * library reads a field up to its NUL or its width, whichever comes first. SmtpServer is the
 * last field: its width is the host's, and the library reads it up to its NUL. */
typedef struct InstallSettings {
    char BaseDirectory[255];         /* offset    0 */
    char InstallationDirectory[255]; /* offset  255 */
    char RootDirectory[255];         /* offset  510, rewritten in place by KaBuildConfigFile,
                                        up to its NUL or its width */
    char HostField1[255];            /* offset  765, the host's own; never read */
    char MailerDirectory[255];       /* offset 1020 */
    char ImageUrl[150];              /* offset 1275 */
    char UserName[100];              /* offset 1425 */
    char Company[100];               /* offset 1525 */
    char Phone[50];                  /* offset 1625 */
    char ContactEmail[100];          /* offset 1675 */
    char AdminEmail[100];            /* offset 1775 */
    char HostField2[50];             /* offset 1875, the host's own; never read */
    char SmtpServer[255];            /* offset 1925 */
} InstallSettings;

/* Ordinal 2. Copies source to destination with header (slashes normalised in place) in front.
 * 0 when placed; 1 (the message box's OK) when the source is missing; -1 on any other failure. */
KAVREL_EXPORT int KAVREL_CALL KaInstallKavrelFile(const char* source, const char* destination, char* header);

/* Ordinal 3. Writes the one-line bootstrap script that runs scriptPath (normalised in place):
 * do "<path>"; die $@ if $@;  with the path's drive dropped and no line break. A main script
 * that dies makes Perl end with its message and a failure status. */
KAVREL_EXPORT int KAVREL_CALL KaInstallBootStrap(const char* bootstrapPath, char* scriptPath);

/* Ordinal 4. Builds the configuration file from the template, keeping a numbered backup of the
 * previous one (configPath.0 to configPath.499). 0 when written whole, -1 otherwise. */
KAVREL_EXPORT int KAVREL_CALL KaBuildConfigFile(const char* templatePath, const char* configPath,
                                                InstallSettings* settings);

/* Ordinal 5. Stores the webmaster password, byte for byte, in its own file. */
KAVREL_EXPORT int KAVREL_CALL KaStorePassword(const char* path, const char* password);

/* Ordinal 6. Starts a command line minimised, without waiting. Greater than 31 when started,
 * a Windows error code of 31 or below when not; 2 (ERROR_FILE_NOT_FOUND) for a null commandLine. */
KAVREL_EXPORT int KAVREL_CALL KaSilentExec(const char* commandLine);

/* Ordinal 7. Writes the installation summary. 0 when written whole, -1 otherwise. */
KAVREL_EXPORT int KAVREL_CALL KaCreateInstallSummaryFile(const char* path, const InstallSettings* settings);

/* Ordinal 8. Mails a file through the mail utility; the result as for KaSilentExec. When any of
 * the four is null nothing is started and the result is 2 (ERROR_FILE_NOT_FOUND). */
KAVREL_EXPORT int KAVREL_CALL KaMailSummaryFile(const char* mailer, const char* file, const char* subject,
                                                const char* address);

/* The exports' types, for hosts that bind them by name at run time. */
typedef int(KAVREL_CALL* KaInstallKavrelFileFn)(const char* source, const char* destination, char* header);
typedef int(KAVREL_CALL* KaInstallBootStrapFn)(const char* bootstrapPath, char* scriptPath);
typedef int(KAVREL_CALL* KaBuildConfigFileFn)(const char* templatePath, const char* configPath,
                                              InstallSettings* settings);
typedef int(KAVREL_CALL* KaStorePasswordFn)(const char* path, const char* password);
typedef int(KAVREL_CALL* KaSilentExecFn)(const char* commandLine);
typedef int(KAVREL_CALL* KaCreateInstallSummaryFileFn)(const char* path, const InstallSettings* settings);
typedef int(KAVREL_CALL* KaMailSummaryFileFn)(const char* mailer, const char* file, const char* subject,
                                              const char* address);

/* KaBuildConfigFile keeps earlier configurations as configPath.0 to configPath.(KAVREL_BACKUP_COUNT - 1). */
#define KAVREL_BACKUP_COUNT 500
/* KaSilentExec and KaMailSummaryFile: a result above this started the program. */
#define KAVREL_START_THRESHOLD 31
/* The bootstrap script's name: kavrelrun hands it to Perl in its working directory, so a host
 * writes it with KaInstallBootStrap into the folder where the web server starts kavrelrun. */
#define KAVREL_BOOTSTRAP_NAME "KavrelB.pl"

#ifdef __cplusplus
}
#endif

#endif
