; KavrelSetup.exe: puts Kavrel's programs, the setup library and the sample product into the
; program folder, and has kavrel-install.exe (from there) install the product itself.
;   KavrelSetup.exe [/INI=FILE] [/LOG=FILE] [/D=FOLDER]
;                        the pages (welcome, licence, folder), then the wizard (kavrel-install
;                        --wizard) asks for the settings, filled in from the previous installation
;   KavrelSetup.exe /S /INI=FILE /PASSWORDFILE=FILE [/LOG=FILE] [/D=FOLDER]
;                        silent: kavrel-install installs from the files
;   KavrelSetup.exe /?   the usage
; Another option, a relative /D= or a second program folder while Kavrel is installed elsewhere
; are refused (2). /LOG= also writes every line it says into FILE.
; Exit status: kavrel-install's (0 installed; 1 a step failed and everything was put back; 2
; refused before anything was written; 3 not everything could be put back; 4 the wizard was
; cancelled); 1 too when the programs themselves cannot be written. /D= must come last.
;
; kavrel-install does the whole installation in both modes, so that the package reads the
; settings and the password by the same rules, makes the same checks before the first write,
; writes through the same journal and puts back the same way. The package's own part is its
; programs: it records each file and folder it writes as it goes, and a failed, cancelled or
; killed run takes back exactly those (a replaced file gets its old bytes again; a killed run's by
; the next run); kavrel-install runs in a job that ends with the package. Once installed,
; kavrel-files records in HKLM what was placed, with each file's SHA-256 (a file of someone
; else's that a program replaced is kept beside it); the uninstaller removes only what that
; record names, still as placed and inside the installation's folders.
; Refused (2) while KavrelSetup.msi has Kavrel installed.
;
; Defined by the build: OUTFILE, BIN (the built programs), PRODUCT (the sample product folder),
; DEFINITIONS (an include listing the product's folders and files), SIZE_DEFINITIONS (an include
; with KAVREL_PACKAGE_KIB, what the package puts into the program folder), VERSION, PUBLISHER,
; LICENCE.

Unicode false           ; kavrel-install takes its command line in the system code page
SetCompressor /SOLID lzma
RequestExecutionLevel admin
Name "Kavrel"
; Not "Kavrel Setup", the title of kavrel-install's own message boxes over these pages.
Caption "Kavrel ${VERSION} Setup"
UninstallCaption "Kavrel ${VERSION} Uninstall"
OutFile "${OUTFILE}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
InstallDir "$PROGRAMFILES\Kavrel"
; an upgrade goes where the installation is
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
AutoCloseWindow true
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kavrel"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Kavrel Setup"
VIAddVersionKey "LegalCopyright" "Copyright (C) the Kavrel developers"

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include "${DEFINITIONS}"
!include "${SIZE_DEFINITIONS}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!define RECORD "installed.ini"          ; the settings of this installation (never the password)
!define FILE_LIST "installed-files.txt" ; what the installations wrote, for the uninstaller
; In $PLUGINSDIR, while the package runs:
!define WRITTEN "written.txt"           ; "new PATH" or "old N PATH" (its old bytes in previous\N), as written
!define MADE "made.txt"                 ; the folders this run makes, innermost first
!define SITE_FILES "site-files.txt"     ; kavrel-install's list of what it placed
!define SITE_PREVIOUS "site-previous.txt" ; "replaced BACKUP<TAB>PATH": what was where kavrel-install places files
!define STANDARD_OUTPUT "kavrel-install-output.txt"
; HKLM: while a run writes, where its records of what it wrote are, so that a run that was killed
; is put back by the next one
!define SETUP_KEY "Software\Kavrel\KavrelSetup"
!define ERROR_OUTPUT "kavrel-install-errors.txt"

Var StdOut
Var StdErr
Var Mode                ; "wizard" or "silent"
Var StartDirectory      ; the current directory it was started in (SetOutPath changes it)
Var Backups             ; how many replaced files have their old bytes in $PLUGINSDIR\previous
Var SettingsFile
Var PasswordFile
Var ExitStatus
Var Log                 ; the open /LOG= file, or ""
Var Job                 ; kavrel-install runs in it, so that it ends with the package, or 0
Var Journal             ; the folder whose records CleanUp takes back: this run's $PLUGINSDIR, or a killed run's

; ---------------------------------------------------------------- output for the administrator

; The streams it was started with (redirected by the caller), else its console window, if any.
!macro GetStandardHandles
  System::Call 'kernel32::GetStdHandle(i -11) p .r0'
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${If} $0 P= 0
  ${OrIf} $0 P= -1
    System::Call 'kernel32::AttachConsole(i -1) i'
    System::Call 'kernel32::GetStdHandle(i -11) p .r0'
    System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${EndIf}
  StrCpy $StdOut $0
  StrCpy $StdErr $1
!macroend

Function GetStandardHandles
  !insertmacro GetStandardHandles
FunctionEnd

Function un.GetStandardHandles
  !insertmacro GetStandardHandles
FunctionEnd

!macro WriteText HANDLE TEXT
  Push $0
  Push $1
  StrCpy $1 "${TEXT}"
  ${If} $Log != ""
    FileWrite $Log $1
  ${EndIf}
  ${If} ${HANDLE} P<> 0
  ${AndIf} ${HANDLE} P<> -1
    StrLen $0 $1
    System::Call 'kernel32::WriteFile(p ${HANDLE}, t r1, i r0, *i, p 0)'
  ${EndIf}
  Pop $1
  Pop $0
!macroend

!macro WriteLine HANDLE TEXT
  !insertmacro WriteText ${HANDLE} "${TEXT}$\r$\n"
!macroend

!macro Say TEXT
  DetailPrint "${TEXT}"
  !insertmacro WriteLine $StdOut "${TEXT}"
!macroend

; Ends the installer after taking back what this run wrote: the message on standard error and,
; unless silent, in a box.
!macro Fail CODE TEXT
  !insertmacro WriteLine $StdErr "KavrelSetup: ${TEXT}"
  ${If} $Mode != "silent"
    MessageBox MB_OK|MB_ICONSTOP "${TEXT}"
  ${EndIf}
  !insertmacro Stop ${CODE}
!macroend

; The same without a message of its own (kavrel-install has given its own).
!macro Stop CODE
  StrCpy $ExitStatus ${CODE}
  Call CleanUp
  SetErrorLevel $ExitStatus
  Quit
!macroend

; ---------------------------------------------------------------- lists of lines in files

; Appends LINE to FILE, which is closed again at once: a record is on disk before the write it
; announces.
!macro AppendLine FILE LINE
  Push "${LINE}"
  Push "${FILE}"
  Call AppendLine
!macroend

Function AppendLine
  Exch $0   ; file
  Exch
  Exch $1   ; line
  Push $2
  ClearErrors
  FileOpen $2 $0 a
  ${If} ${Errors}
    !insertmacro Fail 1 "cannot record what this run writes in $0"
  ${EndIf}
  FileSeek $2 0 END
  FileWrite $2 "$1$\r$\n"
  FileClose $2
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Reads the next line of the open file $9 into $1, without its line end; the error flag is set
; at the end of the file (and clear otherwise).
Function ReadLine
  Push $2
  ClearErrors
  FileRead $9 $1
  ${If} ${Errors}
    Pop $2
    SetErrors   ; looking at the flag cleared it
    Return
  ${EndIf}
  ${Do}
    StrCpy $2 $1 1 -1
    ${If} $2 != "$\n"
    ${AndIf} $2 != "$\r"
      ${Break}
    ${EndIf}
    StrCpy $1 $1 -1
  ${Loop}
  Pop $2
FunctionEnd

; Whether the file $0 holds the line $1 (folders and files compared as Windows does, ignoring
; case): $2 is "yes" or "no".
Function HasLine
  Push $9
  Push $1
  StrCpy $3 $1
  StrCpy $2 "no"
  ClearErrors
  FileOpen $9 $0 r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $1 == $3
        StrCpy $2 "yes"
        ${Break}
      ${EndIf}
    ${Loop}
    FileClose $9
  ${EndIf}
  Pop $1
  Pop $9
FunctionEnd

; Copies the lines of $4 to the end of $0 that it does not hold yet, each with the prefix $5
; (the kind of entry, for the package's own records).
Function AppendNewLines
  Push $9
  Push $8
  ClearErrors
  FileOpen $8 $4 r
  ${IfNot} ${Errors}
    ${Do}
      StrCpy $9 $8
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $1 == ""
        ${Continue}
      ${EndIf}
      StrCpy $1 "$5$1"
      Call HasLine
      ${If} $2 == "no"
        !insertmacro AppendLine $0 $1
      ${EndIf}
    ${Loop}
    FileClose $8
  ${EndIf}
  Pop $8
  Pop $9
FunctionEnd

; ---------------------------------------------------------------- what this run writes, and taking it back

; Either slash separates, as for kavrel-install: VAR (one character) with "/" turned into "\".
!macro AsBackslash VAR
  ${If} ${VAR} == "/"
    StrCpy ${VAR} "\"
  ${EndIf}
!macroend

; FOLDER, if it is missing, onto the list of folders this run makes; then so for its parent, up
; to the first folder that exists: innermost first, the order in which they can go again.
!macro RememberMissingFolders FOLDER
  Push "${FOLDER}"
  Call RememberMissingFolders
!macroend

Function RememberMissingFolders
  Exch $0
  Push $1
  Push $3
  ${DoWhile} $0 != ""
    ${If} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    !insertmacro AppendLine "$PLUGINSDIR\${MADE}" $0
    ; the parent: everything before the last separator that does not end the path
    StrLen $1 $0
    ${Do}
      IntOp $1 $1 - 1
      ${If} $1 <= 2
        ${Break}
      ${EndIf}
      StrCpy $3 $0 1 $1
      !insertmacro AsBackslash $3
      ${If} $3 != "\"
        ${Break}
      ${EndIf}
    ${Loop}
    ${Do}
      IntOp $1 $1 - 1
      ${If} $1 <= 2
        StrCpy $0 ""
        ${Break}
      ${EndIf}
      StrCpy $3 $0 1 $1
      ${If} $3 == "\"
      ${OrIf} $3 == "/"
        StrCpy $0 $0 $1
        ${Break}
      ${EndIf}
    ${Loop}
  ${Loop}
  Pop $3
  Pop $1
  Pop $0
FunctionEnd

; Before the package writes the file $1: "new" when nothing is there, else its old bytes are kept
; in $PLUGINSDIR\previous to be put back. Refuses a name that is not a file.
Function RecordWrite
  Push $0
  ${If} ${FileExists} "$1\*.*"
    !insertmacro Fail 1 "cannot write $1: something that is not a file has that name"
  ${ElseIf} ${FileExists} $1
    IntOp $Backups $Backups + 1
    CreateDirectory "$PLUGINSDIR\previous"
    System::Call 'kernel32::CopyFileA(t r1, t "$PLUGINSDIR\previous\$Backups", i 0) i .r0'
    ${If} $0 == 0
      !insertmacro Fail 1 "cannot keep a copy of $1 before replacing it"
    ${EndIf}
    !insertmacro AppendLine "$PLUGINSDIR\${WRITTEN}" "old $Backups $1"
  ${Else}
    !insertmacro AppendLine "$PLUGINSDIR\${WRITTEN}" "new $1"
  ${EndIf}
  Pop $0
FunctionEnd

; What this run wrote goes again when it stops half way: its new files, then the folders it made
; (those that are empty by then), and every file it replaced gets its old bytes back. Nothing
; else is touched, whatever the folders hold. The same for a run that was killed, from its
; records in $Journal.
Function CleanUp
  SetOutPath $TEMP  ; a folder in use cannot be removed
  ClearErrors
  FileOpen $9 "$Journal\${WRITTEN}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      StrCpy $2 $1 4
      ${If} $2 == "new "
        StrCpy $1 $1 "" 4
        System::Call 'kernel32::DeleteFileA(t r1) i'
      ${ElseIf} $2 == "old "
        ; "old N PATH"
        StrCpy $1 $1 "" 4
        StrCpy $3 0
        ${Do}
          StrCpy $2 $1 1 $3
          ${If} $2 == " "
          ${OrIf} $2 == ""
            ${Break}
          ${EndIf}
          IntOp $3 $3 + 1
        ${Loop}
        StrCpy $2 $1 $3
        IntOp $3 $3 + 1
        StrCpy $1 $1 "" $3
        System::Call 'kernel32::CopyFileA(t "$Journal\previous\$2", t r1, i 0) i .r0'
        ${If} $0 == 0
          !insertmacro WriteLine $StdErr "KavrelSetup: could not put back $1 as it was"
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $9
    Delete "$Journal\${WRITTEN}"
  ${EndIf}
  ClearErrors
  FileOpen $9 "$Journal\${MADE}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      System::Call 'kernel32::RemoveDirectoryA(t r1) i'
    ${Loop}
    FileClose $9
    Delete "$Journal\${MADE}"
  ${EndIf}
  ; this run's own mark only: a killed run's stays until a run puts that one back
  ReadRegStr $0 HKLM "${SETUP_KEY}" "InterruptedRun"
  ${If} $Journal == $PLUGINSDIR
  ${AndIf} $0 == $PLUGINSDIR
    DeleteRegValue HKLM "${SETUP_KEY}" "InterruptedRun"
    DeleteRegKey /ifempty HKLM "${SETUP_KEY}"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- the package's own files

; A file of the package: recorded, then written into $INSTDIR\FOLDER.
!macro PackageFile SOURCE FOLDER NAME
  StrCpy $1 "$INSTDIR${FOLDER}\${NAME}"
  Call RecordWrite
  SetOutPath "$INSTDIR${FOLDER}"
  File "/oname=${NAME}" "${SOURCE}"
!macroend

!macro ProductFile FOLDER NAME
  !insertmacro PackageFile "${PRODUCT}${FOLDER}\${NAME}" "\product${FOLDER}" "${NAME}"
!macroend

!macro RememberProductFolder FOLDER
  ${IfNot} ${FileExists} "$INSTDIR\product${FOLDER}\*.*"
    !insertmacro AppendLine "$PLUGINSDIR\${MADE}" "$INSTDIR\product${FOLDER}"
  ${EndIf}
!macroend

Function InstallProgramFiles
  ; before the first write: a run killed from here on is put back by the next one
  WriteRegStr HKLM "${SETUP_KEY}" "InterruptedRun" "$PLUGINSDIR"
  ; every folder that is missing is recorded before the first is made
  !insertmacro KAVREL_FOR_EACH_PRODUCT_FOLDER RememberProductFolder
  ${IfNot} ${FileExists} "$INSTDIR\product\*.*"
    !insertmacro AppendLine "$PLUGINSDIR\${MADE}" "$INSTDIR\product"
  ${EndIf}
  !insertmacro RememberMissingFolders $INSTDIR
  ClearErrors
  SetOverwrite on
  !insertmacro PackageFile "${BIN}/kavrelrun.exe" "" "kavrelrun.exe"
  !insertmacro PackageFile "${BIN}/kavrelsetup.dll" "" "kavrelsetup.dll"
  !insertmacro PackageFile "${BIN}/kavrel-install.exe" "" "kavrel-install.exe"
  !insertmacro KAVREL_FOR_EACH_PRODUCT_FILE ProductFile
  StrCpy $1 "$INSTDIR\uninstall.exe"
  Call RecordWrite
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail 1 "cannot write the programs into $INSTDIR"
  ${EndIf}
  !insertmacro Say "installed the programs into $INSTDIR"
FunctionEnd

; ---------------------------------------------------------------- kavrel-install

; Runs the command line $8 from the directory the package was started in, without a console
; window, and waits for it: its exit status in $3, its standard output said line by line, its
; standard error passed on to the package's. Through files, not nsExec: that would cut the output
; at NSIS_MAX_STRLEN, and the package's own handles may be missing, or a console it merely
; attached to. Uses $0 to $9.
Function RunInstaller
  SetOutPath "$PLUGINSDIR"
  Delete "$PLUGINSDIR\${STANDARD_OUTPUT}"
  Delete "$PLUGINSDIR\${ERROR_OUTPUT}"
  System::Call '*(i 12, p 0, i 1) p .r4'   ; SECURITY_ATTRIBUTES: inheritable
  System::Call 'kernel32::CreateFileA(t "$PLUGINSDIR\${STANDARD_OUTPUT}", i 0x40000000, i 3, p r4, i 2, i 0x80, p 0) p .r5'
  System::Call 'kernel32::CreateFileA(t "$PLUGINSDIR\${ERROR_OUTPUT}", i 0x40000000, i 3, p r4, i 2, i 0x80, p 0) p .r6'
  System::Free $4
  ${If} $5 P= -1
  ${OrIf} $6 P= -1
    !insertmacro Fail 1 "cannot make the files for kavrel-install's output in $PLUGINSDIR"
  ${EndIf}
  ; STARTUPINFOA: standard output and error into the files (STARTF_USESTDHANDLES), no input
  System::Call '*(i 68, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x100, i 0, p 0, p 0, p r5, p r6) p .r4'
  System::Call '*(p 0, p 0, i 0, i 0) p .r7'   ; PROCESS_INFORMATION
  ; DETACHED_PROCESS, not CREATE_NO_WINDOW: for the latter Wine starts a console host that
  ; inherits the files too and still holds them open for writing when the program has ended.
  ; Suspended until it is in the package's job.
  System::Call 'kernel32::CreateProcessA(p 0, t r8, p 0, p 0, i 1, i 0xC, p 0, t "$StartDirectory", p r4, p r7) i .r0 ?e'
  Pop $1
  System::Call 'kernel32::CloseHandle(p r5)'
  System::Call 'kernel32::CloseHandle(p r6)'
  System::Free $4
  ${If} $0 == 0
    System::Free $7
    !insertmacro Fail 1 "cannot start kavrel-install (error $1)"
  ${EndIf}
  System::Call '*$7(p .r8, p .r9)'
  System::Free $7
  Call MakeJob
  ${If} $Job P<> 0
    System::Call 'kernel32::AssignProcessToJobObject(p $Job, p r8) i .r0'
    ${If} $0 == 0
      !insertmacro WriteLine $StdErr "KavrelSetup: kavrel-install could not be put in the package's job: it would go on if the package were ended"
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::ResumeThread(p r9) i'
  System::Call 'kernel32::CloseHandle(p r9)'
  System::Call 'kernel32::WaitForSingleObject(p r8, i -1) i'
  System::Call 'kernel32::GetExitCodeProcess(p r8, *i .r3) i'
  System::Call 'kernel32::CloseHandle(p r8)'

  ClearErrors
  FileOpen $9 "$PLUGINSDIR\${STANDARD_OUTPUT}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      !insertmacro Say $1
    ${Loop}
    FileClose $9
  ${EndIf}
  ClearErrors
  FileOpen $4 "$PLUGINSDIR\${ERROR_OUTPUT}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $4 $5
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ; a line longer than a string comes in pieces: only the last one ends the line
      StrCpy $6 ""
      StrCpy $7 $5 1 -1
      ${If} $7 == "$\n"
        StrCpy $5 $5 -1
        StrCpy $6 "$\r$\n"
        StrCpy $7 $5 1 -1
        ${If} $7 == "$\r"
          StrCpy $5 $5 -1
        ${EndIf}
      ${EndIf}
      !insertmacro WriteText $StdErr "$5$6"
    ${Loop}
    FileClose $4
  ${EndIf}
FunctionEnd

; $Job: a job that ends whatever is in it once its last handle is closed, which is the package's
; own: when the package ends, however it ends, kavrel-install cannot go on writing without it.
; The package itself is never in it (closing the last handle of such a job that holds the
; caller is what Wine cannot do). 0 when the system refuses one.
Function MakeJob
  ${If} $Job P<> 0
    Return
  ${EndIf}
  System::Call 'kernel32::CreateJobObjectA(p 0, p 0) p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  ; JOBOBJECT_EXTENDED_LIMIT_INFORMATION (112 bytes on 32-bit Windows) with
  ; JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE (0x2000) as its only limit
  System::Call '*(l 0, l 0, i 0x2000, i 0, i 0, i 0, i 0, i 0, i 0, i 0, l 0, l 0, l 0, l 0, l 0, l 0, i 0, i 0, i 0, i 0) p .r1'
  System::Call 'kernel32::SetInformationJobObject(p r0, i 9, p r1, i 112) i .r2'
  System::Free $1
  ${If} $2 == 0
    System::Call 'kernel32::CloseHandle(p r0)'
    Return
  ${EndIf}
  StrCpy $Job $0
FunctionEnd

; Refuses (2) a command line that a string cannot hold whole: $0 is its length so far.
!macro AddLength TEXT
  StrLen $1 "${TEXT}"
  IntOp $0 $0 + $1
!macroend

Function CheckCommandLength
  ${If} $0 >= ${NSIS_MAX_STRLEN}
    !insertmacro Fail 2 "the folders and files given are too long together for kavrel-install's command line ($0 characters, at most ${NSIS_MAX_STRLEN}); nothing was written"
  ${EndIf}
FunctionEnd

; kavrel-install's own reader and rules judge the settings and the password files, the product
; and the folders before the package writes anything: the copy in $PLUGINSDIR, given the
; product this run places, looks at the very folders and files the installation uses.
Function CheckSettings
  ClearErrors
  SetOutPath "$PLUGINSDIR\check"
  File "${BIN}/kavrel-install.exe"
  SetOutPath "$PLUGINSDIR\check\product"
  File /r "${PRODUCT}/*"
  ${If} ${Errors}
    !insertmacro Fail 1 "cannot unpack kavrel-install into $PLUGINSDIR"
  ${EndIf}
  StrCpy $0 200
  !insertmacro AddLength "$PLUGINSDIR$PLUGINSDIR$SettingsFile$PasswordFile$INSTDIR"
  Call CheckCommandLength
  StrCpy $8 '"$PLUGINSDIR\check\kavrel-install.exe" --check-settings --product "$PLUGINSDIR\check\product" --settings "$SettingsFile" --password-file "$PasswordFile" --write-settings "$INSTDIR\${RECORD}"'
  Call RunInstaller
  ${If} $3 == 0
    !insertmacro Say "checked the settings $SettingsFile and the password file $PasswordFile with kavrel-install"
  ${ElseIf} $3 == 2
    !insertmacro Fail 2 "refused; nothing was written"
  ${Else}
    !insertmacro Fail 1 "cannot check the settings: kavrel-install ended with status $3"
  ${EndIf}
FunctionEnd

; $1, when it is a file: its bytes kept in $PLUGINSDIR\previous, and named in SITE_PREVIOUS.
Function KeepSiteFile
  ${If} ${FileExists} $1
  ${AndIfNot} ${FileExists} "$1\*.*"
    IntOp $Backups $Backups + 1
    CreateDirectory "$PLUGINSDIR\previous"
    System::Call 'kernel32::CopyFileA(t r1, t "$PLUGINSDIR\previous\$Backups", i 0) i .r0'
    ${If} $0 != 0
      !insertmacro AppendLine "$PLUGINSDIR\${SITE_PREVIOUS}" "replaced $PLUGINSDIR\previous\$Backups$\t$1"
    ${EndIf}
  ${EndIf}
FunctionEnd

!macro KeepScript FOLDER NAME
  !if "${FOLDER}" == "\cgi-bin"
    StrCpy $1 "$R1\${NAME}"
    Call KeepSiteFile
  !endif
!macroend

; Before kavrel-install writes: a copy of each file that is already where it places the
; product's scripts, KavrelB.pl and the summary (in the folders the settings file names, when
; absolute), for kavrel-files to keep beside the new one unless an earlier installation placed it.
Function KeepSiteFiles
  Delete "$PLUGINSDIR\${SITE_PREVIOUS}"
  ${If} $SettingsFile == ""
    Return
  ${EndIf}
  ReadINIStr $R1 $SettingsFile "Settings" "InstallationDirectory"
  ReadINIStr $R2 $SettingsFile "Settings" "RootDirectory"
  StrCpy $1 $R1
  Call IsAbsolute
  ${If} $2 == "yes"
    !insertmacro KAVREL_FOR_EACH_PRODUCT_FILE KeepScript
    StrCpy $1 "$R1\KavrelB.pl"
    Call KeepSiteFile
  ${EndIf}
  StrCpy $1 $R2
  Call IsAbsolute
  ${If} $2 == "yes"
    StrCpy $1 "$R2\install-summary.txt"
    Call KeepSiteFile
  ${EndIf}
FunctionEnd

; The installation itself, by the kavrel-install just written into the program folder; MODE is
; its part of the command line.
!macro Install MODE
  Delete "$PLUGINSDIR\${SITE_FILES}"
  Call KeepSiteFiles
  StrCpy $8 '"$INSTDIR\kavrel-install.exe" ${MODE} --product "$INSTDIR\product" --write-settings "$INSTDIR\${RECORD}" --write-file-list "$PLUGINSDIR\${SITE_FILES}"'
  Call RunInstaller
  ${If} $3 == 0
  ${OrIf} $3 == 5
    ; installed (5: and the summary was not mailed)
  ${ElseIf} $3 == 4
    !insertmacro Stop 4
  ${ElseIf} $3 == 1
  ${OrIf} $3 == 2
  ${OrIf} $3 == 3
    !insertmacro WriteLine $StdErr "KavrelSetup: not installed; the programs this run wrote into $INSTDIR are taken back"
    !insertmacro Stop $3
  ${Else}
    !insertmacro Fail 1 "kavrel-install ended with status $3; the programs this run wrote into $INSTDIR are taken back"
  ${EndIf}
!macroend

Function InstallSilently
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/INI=" $SettingsFile
  ${If} ${Errors}
    ; run again over an installation: the settings it keeps are a settings file for the next run
    ${If} ${FileExists} "$INSTDIR\${RECORD}"
      !insertmacro Fail 2 "Kavrel is installed in $INSTDIR; to install it again give /INI=FILE and /PASSWORDFILE=FILE (its own settings: /INI=$INSTDIR\${RECORD}); nothing was written"
    ${EndIf}
    !insertmacro Fail 2 "no settings file: give /INI=FILE (and /PASSWORDFILE=FILE)"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PASSWORDFILE=" $PasswordFile
  ${If} ${Errors}
    !insertmacro Fail 2 "no password: give /PASSWORDFILE=FILE (the password is never taken on the command line)"
  ${EndIf}
  Call CheckSettings
  Call InstallProgramFiles
  StrCpy $0 200
  !insertmacro AddLength "$INSTDIR$INSTDIR$INSTDIR$INSTDIR$PLUGINSDIR$SettingsFile$PasswordFile"
  Call CheckCommandLength
  !insertmacro Install '--settings "$SettingsFile" --password-file "$PasswordFile"'
FunctionEnd

; ---------------------------------------------------------------- once installed

; The record of what the installations placed, which the uninstaller removes by: what
; kavrel-install placed and what this run wrote and made, each file with the SHA-256 of its bytes
; now, added by kavrel-files to what earlier installations recorded. It is kept in HKLM beside the
; uninstall entry, where only administrators write; the program folder's file list is a copy to
; read, and the uninstaller never takes a line from it. The configuration and the password are
; never among it.
Function WriteFileList
  StrCpy $0 "$PLUGINSDIR\file-list.txt"
  Delete $0
  StrCpy $5 ""
  StrCpy $4 "$PLUGINSDIR\${SITE_FILES}"
  Call AppendNewLines
  ${IfNot} ${FileExists} $4
    !insertmacro WriteLine $StdErr "KavrelSetup: kavrel-install gave no list of the files it placed; the uninstaller will leave them"
  ${EndIf}
  ; the package's own files, replaced ones too: the installation wrote them
  ClearErrors
  FileOpen $8 "$PLUGINSDIR\${WRITTEN}" r
  ${IfNot} ${Errors}
    ${Do}
      StrCpy $9 $8
      ClearErrors
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      StrCpy $2 $1 4
      StrCpy $1 $1 "" 4
      StrCpy $6 ""
      ${If} $2 == "old "
        StrCpy $3 0
        ${Do}
          StrCpy $2 $1 1 $3
          IntOp $3 $3 + 1
          ${If} $2 == " "
          ${OrIf} $2 == ""
            ${Break}
          ${EndIf}
        ${Loop}
        IntOp $6 $3 - 1
        StrCpy $6 $1 $6
        StrCpy $1 $1 "" $3
      ${EndIf}
      ; a file that was there before: kavrel-files keeps its old bytes beside it unless they were Kavrel's
      ${If} $6 != ""
        !insertmacro AppendLine $0 "replaced $PLUGINSDIR\previous\$6$\t$1"
      ${EndIf}
      StrCpy $1 "file $1"
      Call HasLine
      ${If} $2 == "no"
        !insertmacro AppendLine $0 $1
      ${EndIf}
    ${Loop}
    FileClose $8
  ${EndIf}
  !insertmacro AppendLine $0 "file $INSTDIR\${RECORD}"
  StrCpy $5 ""
  StrCpy $4 "$PLUGINSDIR\${SITE_PREVIOUS}"
  Call AppendNewLines
  StrCpy $5 "folder "
  StrCpy $4 "$PLUGINSDIR\${MADE}"
  Call AppendNewLines
  ; the folders a recorded file may lie in, as this installation used them
  ReadINIStr $R1 "$INSTDIR\${RECORD}" "Settings" "InstallationDirectory"
  ReadINIStr $R2 "$INSTDIR\${RECORD}" "Settings" "RootDirectory"
  ClearErrors
  SetOutPath "$PLUGINSDIR"
  File "${BIN}/kavrel-files.exe"
  StrCpy $8 '"$PLUGINSDIR\kavrel-files.exe" record "${UNINSTALL_KEY}" "$PLUGINSDIR\file-list.txt" "$INSTDIR\${FILE_LIST}" "$INSTDIR" "$R1" "$R2"'
  ${If} ${Errors}
    StrCpy $3 1
  ${Else}
    Call RunInstaller
  ${EndIf}
  ${If} $3 != 0
    !insertmacro WriteLine $StdErr "KavrelSetup: installed, but what it placed could not be recorded; the uninstaller will leave what it does not find recorded"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- the command line

!define USAGE_1 "Usage: KavrelSetup.exe [/S /INI=FILE /PASSWORDFILE=FILE] [/LOG=FILE] [/D=FOLDER]"
!define USAGE_2 "  (without /S)       the pages, then the wizard asks for the settings and the password;"
!define USAGE_3 "                     /INI=FILE fills its pages in, else the previous installation's settings do"
!define USAGE_4 "  /S                 silently, from the settings file /INI= and the password file /PASSWORDFILE="
!define USAGE_5 "  /LOG=FILE          also write everything the installation says to FILE"
!define USAGE_6 "  /D=FOLDER          the program folder, an absolute path (default $PROGRAMFILES\Kavrel); it comes last"
!define USAGE_7 "  /?                 this text"
!define USAGE_8 "Exit status: 0 installed; 1 a step failed and everything was put back; 2 refused before anything was written; 3 a step failed and not everything could be put back; 4 the wizard was cancelled."

Function PrintUsage
  ${If} $StdOut P<> 0
  ${AndIf} $StdOut P<> -1
    !insertmacro WriteLine $StdOut "${USAGE_1}"
    !insertmacro WriteLine $StdOut "${USAGE_2}"
    !insertmacro WriteLine $StdOut "${USAGE_3}"
    !insertmacro WriteLine $StdOut "${USAGE_4}"
    !insertmacro WriteLine $StdOut "${USAGE_5}"
    !insertmacro WriteLine $StdOut "${USAGE_6}"
    !insertmacro WriteLine $StdOut "${USAGE_7}"
    !insertmacro WriteLine $StdOut "${USAGE_8}"
  ${Else}
    MessageBox MB_OK "${USAGE_1}$\n${USAGE_2}$\n${USAGE_3}$\n${USAGE_4}$\n${USAGE_5}$\n${USAGE_6}$\n${USAGE_7}$\n$\n${USAGE_8}"
  ${EndIf}
FunctionEnd

; Whether the path $1 is absolute (a drive's folder "C:\..." or a share "\\server\share"): $2 is
; "yes" or "no".
Function IsAbsolute
  StrCpy $2 "no"
  StrCpy $3 $1 1 1
  StrCpy $4 $1 1 2
  !insertmacro AsBackslash $4
  ${If} $3 == ":"
  ${AndIf} $4 == "\"
    StrCpy $2 "yes"
  ${EndIf}
  StrCpy $3 $1 2
  ${If} $3 == "\\"
  ${OrIf} $3 == "//"
    StrCpy $2 "yes"
  ${EndIf}
FunctionEnd

; Each word of the command line (quotes keep blanks inside one) must be an option of this
; package; /D= is not among them by then: the installer has taken it off, and a relative one it
; would quietly replace by the default, so it is read from the command line as given.
Function CheckCommandLine
  ${GetParameters} $R0
  StrCpy $R1 0     ; where the word being read starts
  StrCpy $R2 0     ; where the reading is
  StrCpy $R3 ""    ; inside quotes
  ${Do}
    StrCpy $0 $R0 1 $R2
    ${If} $0 == '"'
      ${If} $R3 == ""
        StrCpy $R3 "yes"
      ${Else}
        StrCpy $R3 ""
      ${EndIf}
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == " "
    ${AndIf} $R3 == ""
      IntOp $1 $R2 - $R1
      StrCpy $1 $R0 $1 $R1
      ; a word in quotes as a whole ("/LOG=C:\a b\x.log") names its option all the same
      StrCpy $2 $1 1
      ${If} $2 == '"'
        StrCpy $1 $1 "" 1
      ${EndIf}
      ${If} $1 != ""
        StrCpy $2 $1 5
        StrCpy $3 $1 14
        ${If} $1 == "/S"
        ${OrIf} $1 == "/NCRC"
        ${OrIf} $1 == "/?"
        ${OrIf} $2 == "/INI="
        ${OrIf} $2 == "/LOG="
        ${OrIf} $3 == "/PASSWORDFILE="
        ${Else}
          !insertmacro Fail 2 "unknown option $1 (KavrelSetup.exe /? shows the options); nothing was written"
        ${EndIf}
      ${EndIf}
      IntOp $R1 $R2 + 1
    ${EndIf}
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
  ${Loop}

  System::Call 'kernel32::GetCommandLineW() w .r0'
  ; the installer takes everything after the first " /D=" as the folder
  StrLen $2 $0
  StrCpy $3 0
  ${Do}
    ${If} $3 >= $2
      Return
    ${EndIf}
    StrCpy $1 $0 4 $3
    ${If} $1 S== " /D="
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  IntOp $3 $3 + 4
  StrCpy $1 $0 "" $3
  Call IsAbsolute
  ${If} $2 != "yes"
    !insertmacro Fail 2 "the program folder /D=$1 is not an absolute path (such as C:\Kavrel); nothing was written"
  ${EndIf}
FunctionEnd

; The one installation there may be: refused while KavrelSetup.msi has installed Kavrel, and
; another program folder is refused while Kavrel is installed elsewhere (its entry among the installed programs names it, and its uninstaller is
; still there); the same folder is upgraded. $0 is "" when the folder may be used, else why not.
; A run that was killed (its records are where HKLM says, in its temporary folder, which nobody
; removed) gets what it wrote taken back first, as it would have taken it back itself.
Function PutBackInterruptedRun
  ReadRegStr $0 HKLM "${SETUP_KEY}" "InterruptedRun"
  ${If} $0 == ""
  ${OrIf} $0 == $PLUGINSDIR
    Return
  ${EndIf}
  ${If} ${FileExists} "$0\${WRITTEN}"
  ${OrIf} ${FileExists} "$0\${MADE}"
    StrCpy $Journal $0
    Call CleanUp
    StrCpy $Journal $PLUGINSDIR
    !insertmacro Say "put back what an interrupted run of the package had written (its records were in $0)"
  ${EndIf}
  RMDir /r $0
  DeleteRegValue HKLM "${SETUP_KEY}" "InterruptedRun"
  DeleteRegKey /ifempty HKLM "${SETUP_KEY}"
FunctionEnd

Function OtherInstallation
  StrCpy $0 ""
  ; KavrelSetup.msi (either architecture) records its program folder in its own view of HKLM
  ${ForEach} $2 32 64 + 32
    ${If} $2 == 32
      SetRegView 32
    ${Else}
      SetRegView 64
    ${EndIf}
    ReadRegStr $1 HKLM "Software\Kavrel" "ProgramFolder"
    SetRegView default
    ${If} $1 != ""
      StrCpy $0 "Kavrel is already installed by KavrelSetup.msi in $1: remove it first (Apps and Features, or msiexec /x with that package), then run this package"
      Return
    ${EndIf}
  ${Next}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    StrCpy $2 $1 "" -1
    ${If} $2 == "\"
      StrCpy $1 $1 -1
    ${EndIf}
    StrCpy $2 $INSTDIR
    StrCpy $3 $2 "" -1
    ${If} $3 == "\"
      StrCpy $2 $2 -1
    ${EndIf}
    ; Windows names are compared without case, as == does
    ${If} $1 != $2
      StrCpy $0 "Kavrel is already installed in $1: install into that folder to upgrade it (/D=$1), or uninstall it first"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call OtherInstallation
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "$0."
    Abort
  ${EndIf}
FunctionEnd

Function Register
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kavrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  ; what the installations wrote (the list names it), in KiB
  StrCpy $5 0
  ClearErrors
  FileOpen $9 "$INSTDIR\${FILE_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      Call ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      StrCpy $2 $1 5
      ${If} $2 == "file "
        StrCpy $1 $1 "" 5
        ClearErrors
        FileOpen $6 $1 r
        ${IfNot} ${Errors}
          FileSeek $6 0 END $7
          FileClose $6
          IntOp $5 $5 + $7
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $9
  ${EndIf}
  IntOp $5 $5 + 1023
  IntOp $5 $5 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $5
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
FunctionEnd

Function .onInit
  ; before anything can change it: relative folders are taken from here, as kavrel-install takes them
  System::Call 'kernel32::GetCurrentDirectoryA(i ${NSIS_MAX_STRLEN}, t .r0) i'
  StrCpy $StartDirectory $0
  InitPluginsDir
  StrCpy $Journal $PLUGINSDIR
  StrCpy $Job 0
  StrCpy $Backups 0
  StrCpy $Log ""
  Call GetStandardHandles
  ${If} ${Silent}
    StrCpy $Mode "silent"
  ${Else}
    StrCpy $Mode "wizard"
  ${EndIf}
  ${GetParameters} $R0
  ${GetOptions} $R0 "/?" $0
  ${IfNot} ${Errors}
    Call PrintUsage
    SetErrorLevel 0
    Quit
  ${EndIf}
  Call CheckCommandLine
  ClearErrors
  ${GetOptions} $R0 "/LOG=" $0
  ${IfNot} ${Errors}
    System::Call 'kernel32::GetFullPathNameA(t r0, i ${NSIS_MAX_STRLEN}, t .r1, p 0) i'
    ClearErrors
    FileOpen $Log $1 w
    ${If} ${Errors}
      StrCpy $Log ""
      !insertmacro Fail 2 "cannot write the log file $1; nothing was written"
    ${EndIf}
  ${EndIf}
  ${If} $Mode == "wizard"
    ClearErrors
    ${GetOptions} $R0 "/PASSWORDFILE=" $0
    ${IfNot} ${Errors}
      !insertmacro Fail 2 "/PASSWORDFILE= is for /S: the wizard asks for the password; nothing was written"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Kavrel"
  ; the files are written by InstallProgramFiles, a function, which NSIS leaves out of the
  ; section's size: the folder page's "Space required" is this
  AddSize ${KAVREL_PACKAGE_KIB}
  Call PutBackInterruptedRun
  Call OtherInstallation
  ${If} $0 != ""
    !insertmacro Fail 2 "$0; nothing was written"
  ${EndIf}
  ${If} $Mode == "wizard"
    ; a settings file given fills the pages in, else the settings of the installation there (never a password)
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/INI=" $SettingsFile
    ${If} ${Errors}
      StrCpy $SettingsFile ""
      ${If} ${FileExists} "$INSTDIR\${RECORD}"
        StrCpy $SettingsFile "$INSTDIR\${RECORD}"
        ; read before the programs are written: a failed run leaves the folder's own settings
        CopyFiles /SILENT "$INSTDIR\${RECORD}" "$PLUGINSDIR\previous.ini"
        StrCpy $SettingsFile "$PLUGINSDIR\previous.ini"
      ${EndIf}
    ${EndIf}
    Call InstallProgramFiles
    ${If} $SettingsFile == ""
      !insertmacro Install "--wizard"
    ${Else}
      !insertmacro Install '--wizard --settings "$SettingsFile"'
    ${EndIf}
  ${Else}
    Call InstallSilently
  ${EndIf}
  Call WriteFileList
  Call Register
  DeleteRegValue HKLM "${SETUP_KEY}" "InterruptedRun"
  DeleteRegKey /ifempty HKLM "${SETUP_KEY}"
  !insertmacro Say "Kavrel is installed in $INSTDIR"
SectionEnd

; ---------------------------------------------------------------- uninstalling

; Removes what the installations recorded in HKLM, and nothing else: a recorded file only while
; it is as placed and lies in the installation's folders, never the configuration, its numbered
; backups or the password file (the site's data, which a later installation takes up from), nor
; anything already there before; kavrel-files names each file it leaves, and why.
;   uninstall.exe [/S] [/LOG=FILE]   /LOG= adds what it says to FILE
Function un.onInit
  InitPluginsDir
  StrCpy $Log ""
  Call un.GetStandardHandles
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/LOG=" $0
  ${IfNot} ${Errors}
    ClearErrors
    FileOpen $Log $0 a
    ${If} ${Errors}
      StrCpy $Log ""
    ${Else}
      FileSeek $Log 0 END
    ${EndIf}
  ${EndIf}
FunctionEnd

; The entry among the installed programs goes once the installation it names has no uninstaller
; any more: this one, whatever the spelling of its folder, and never another's.
Function un.Unregister
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${FileExists} "$1\uninstall.exe"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetOutPath "$PLUGINSDIR"
  File "${BIN}/kavrel-files.exe"
  SetOutPath $TEMP  ; a folder in use cannot be removed
  StrCpy $8 '"$PLUGINSDIR\kavrel-files.exe" remove "${UNINSTALL_KEY}" "$INSTDIR\${FILE_LIST}"'
  Call un.RunFiles
  ${If} $3 == 2
    SetErrorLevel 2
    Abort "No record of what was installed into $INSTDIR; nothing was removed."
  ${ElseIf} $3 != 0
    SetErrorLevel 1
  ${EndIf}
  Call un.Unregister
SectionEnd

; Runs kavrel-files ($8) and waits for it: its exit status in $3 (-1 when it did not start),
; every line it writes said and logged, from files as RunInstaller reads kavrel-install's.
Function un.RunFiles
  Delete "$PLUGINSDIR\${STANDARD_OUTPUT}"
  System::Call '*(i 12, p 0, i 1) p .r4'
  System::Call 'kernel32::CreateFileA(t "$PLUGINSDIR\${STANDARD_OUTPUT}", i 0x40000000, i 3, p r4, i 2, i 0x80, p 0) p .r5'
  System::Free $4
  StrCpy $3 -1
  ${If} $5 P= -1
    Return
  ${EndIf}
  System::Call '*(i 68, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x100, i 0, p 0, p 0, p r5, p r5) p .r4'
  System::Call '*(p 0, p 0, i 0, i 0) p .r7'
  System::Call 'kernel32::CreateProcessA(p 0, t r8, p 0, p 0, i 1, i 0x8, p 0, t "$TEMP", p r4, p r7) i .r0'
  System::Call 'kernel32::CloseHandle(p r5)'
  System::Free $4
  ${If} $0 != 0
    System::Call '*$7(p .r8, p .r9)'
    System::Call 'kernel32::CloseHandle(p r9)'
    System::Call 'kernel32::WaitForSingleObject(p r8, i -1) i'
    System::Call 'kernel32::GetExitCodeProcess(p r8, *i .r3) i'
    System::Call 'kernel32::CloseHandle(p r8)'
  ${EndIf}
  System::Free $7
  ClearErrors
  FileOpen $9 "$PLUGINSDIR\${STANDARD_OUTPUT}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      Call un.ReadLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      DetailPrint $1
      !insertmacro WriteLine $StdOut $1
    ${Loop}
    FileClose $9
  ${EndIf}
FunctionEnd

Function un.ReadLine
  Push $2
  ClearErrors
  FileRead $9 $1
  ${If} ${Errors}
    Pop $2
    SetErrors   ; looking at the flag cleared it
    Return
  ${EndIf}
  ${Do}
    StrCpy $2 $1 1 -1
    ${If} $2 != "$\n"
    ${AndIf} $2 != "$\r"
      ${Break}
    ${EndIf}
    StrCpy $1 $1 -1
  ${Loop}
  Pop $2
FunctionEnd
