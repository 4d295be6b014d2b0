; KavrelSetup.exe: installs Kavrel's programs, the setup library and the sample product, then
; the product itself.
;   KavrelSetup.exe [/D=FOLDER]                 the wizard (kavrel-install --wizard) asks for the settings
;   KavrelSetup.exe /S /INI=FILE /PASSWORDFILE=FILE [/D=FOLDER]
;                                               silent: this script is the installer host; once
;                                               kavrel-install --check-settings has taken the settings,
;                                               it fills the settings record itself and calls the
;                                               library's exports
; Exit status: 0 installed; 1 failed (the message is on standard error, and in a box when not
; silent); 2 bad command line or settings; 4 the wizard was cancelled. /D= must come last.
;
; Defined by the build: OUTFILE, BIN (the built programs), PRODUCT (the sample product folder),
; DEFINITIONS (an include written from kavrel-install's tables: the record's layout, the installed
; names, the scripts' header and the product's scripts).

Unicode false           ; the library's strings are in the system code page: "t" is a char* here
SetCompressor /SOLID lzma
RequestExecutionLevel admin
Name "Kavrel"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Kavrel"
ShowInstDetails show
AutoCloseWindow true
Page instfiles

!include LogicLib.nsh
!include FileFunc.nsh
!include "${DEFINITIONS}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
!define RECORD "installed.ini"          ; the settings of this installation, for the uninstaller
!define CHECK_OUTPUT "check-settings.txt" ; what kavrel-install said of the settings, in $PLUGINSDIR

Var Settings            ; the record's memory
Var Library             ; kavrelsetup.dll's module handle
Var StdOut
Var StdErr
Var CreatedProgramFolder
Var ProgramFilesWritten
Var CreatedFolders      ; newline-terminated, innermost first
Var MissingFolders      ; newline-terminated, outermost first: those of the last folder looked at
Var InstallationDirectory
Var RootDirectory
Var Mode                ; "wizard" or "silent"
Var StartDirectory      ; the current directory it was started in (SetOutPath changes it)

; ---------------------------------------------------------------- output for the administrator

; The streams it was started with (redirected by the caller), else its console window, if any.
Function GetStandardHandles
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
FunctionEnd

!macro WriteText HANDLE TEXT
  Push $0
  Push $1
  StrCpy $1 "${TEXT}"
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

; Ends the installer: the message on standard error and, unless silent, in a box.
!macro Fail CODE TEXT
  !insertmacro WriteLine $StdErr "KavrelSetup: ${TEXT}"
  ${If} $Mode != "silent"
    MessageBox MB_OK|MB_ICONSTOP "${TEXT}"
  ${EndIf}
  Call CleanUp
  SetErrorLevel ${CODE}
  Quit
!macroend

; ---------------------------------------------------------------- what this run made, and undoing it

; $R9 collects, one per line, the files this run created; they go again when it fails.
!macro Created PATH
  StrCpy $R9 "$R9${PATH}$\n"
!macroend

; Either slash separates, as for kavrel-install: VAR (one character) with "/" turned into "\".
!macro AsBackslash VAR
  ${If} ${VAR} == "/"
    StrCpy ${VAR} "\"
  ${EndIf}
!macroend

; Each folder that FOLDER needs made, innermost first, onto the list of what this run created.
!macro RememberMissingFolders FOLDER
  Push "${FOLDER}"
  Call RememberMissingFolders
!macroend

; The same folders, outermost first, are left in $MissingFolders for MakeFolders.
Function RememberMissingFolders
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $2 ""
  StrCpy $MissingFolders ""
  ${DoWhile} $0 != ""
    ${If} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $2 "$2$0$\n"
    StrCpy $MissingFolders "$0$\n$MissingFolders"
    ; the parent: everything before the last separator that does not end the path, so that
    ; "x\" is made once, as kavrel-install makes it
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
  StrCpy $CreatedFolders "$2$CreatedFolders"
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; FOLDER and whatever of its path is missing, outermost first, one by one: CreateDirectory takes
; only backslashes, and the folders are kept as written (kavrel-install takes either slash).
!macro MakeFolders FOLDER
  Push "${FOLDER}"
  Call MakeFolders
!macroend

Function MakeFolders
  Call RememberMissingFolders
  StrCpy $0 $MissingFolders
  ${DoWhile} $0 != ""
    Call TakeLine
    System::Call 'kernel32::CreateDirectoryA(t r1, p 0) i .r2 ?e'
    Pop $3
    ${If} $2 == 0
      !insertmacro Fail 1 "step failed: make the folder $1 (error $3)"
    ${EndIf}
    !insertmacro Say "made the folder $1"
  ${Loop}
FunctionEnd

; Takes the first line off the list in $0 (newline-terminated lines) into $1.
Function TakeLine
  Push $2
  Push $3
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == "$\n"
    ${OrIf} $3 == ""
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $1 $0 $2
  IntOp $2 $2 + 1
  StrCpy $0 $0 "" $2
  Pop $3
  Pop $2
FunctionEnd

; The installer's own files, and what this run created, when it stops half way.
Function CleanUp
  ${If} $Library P<> 0
    System::Call 'kernel32::FreeLibrary(p $Library)'
    StrCpy $Library 0
  ${EndIf}
  ${If} $Settings P<> 0
    System::Free $Settings
    StrCpy $Settings 0
  ${EndIf}
  SetOutPath $TEMP  ; a folder in use cannot be removed
  StrCpy $0 $R9
  ${DoWhile} $0 != ""
    Call TakeLine
    Delete $1
  ${Loop}
  StrCpy $R9 ""
  Call RemoveProgramFiles
  StrCpy $0 $CreatedFolders
  ${DoWhile} $0 != ""
    Call TakeLine
    RMDir $1
  ${Loop}
  StrCpy $CreatedFolders ""
FunctionEnd

; Only what this run wrote, and only where no earlier installation lives.
Function RemoveProgramFiles
  ${If} $ProgramFilesWritten != "yes"
    Return
  ${EndIf}
  ${If} $CreatedProgramFolder == "yes"
  ${OrIfNot} ${FileExists} "$INSTDIR\${RECORD}"
    Delete "$INSTDIR\kavrelrun.exe"
    Delete "$INSTDIR\kavrelsetup.dll"
    Delete "$INSTDIR\kavrel-install.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir /r "$INSTDIR\product"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- the settings

; The value of each field as the settings file gives it (ReadSettingsFile).
!macro DeclareSettingValue KEY OFFSET WIDTH REQUIRED DIRECTORY
  Var Value_${KEY}
!macroend
!insertmacro KAVREL_FOR_EACH_SETTING DeclareSettingValue

!macro StoreSettingValue KEY OFFSET WIDTH REQUIRED DIRECTORY
  ${If} $6 S== "${KEY}"
    StrCpy $Value_${KEY} $7
  ${EndIf}
!macroend

; The settings file $R8 read by kavrel-install's rules, which have judged it by then: "Key = Value"
; lines, blanks and tabs around key and value dropped, lines that start with ";" or "#" skipped,
; as is one [Settings] header (or none), CR LF or LF, after a UTF-8 byte order mark or not; keys
; as written (case counts), values as written but for one enclosing pair of double quotes.
; ReadINIStr would also take single quotes off and read nothing outside a [Settings] section: the
; package would install other values than those kavrel-install checked. Byte by byte, as a line
; may be longer than a string. Uses $1 to $9.
Function ReadSettingsFile
  ClearErrors
  FileOpen $4 $R8 r
  ${If} ${Errors}
    !insertmacro Fail 2 "cannot read the settings file $R8"
  ${EndIf}
  FileReadByte $4 $1
  FileReadByte $4 $2
  FileReadByte $4 $3
  ${If} "$1 $2 $3" != "239 187 191"
    FileSeek $4 0 SET
  ${EndIf}
  StrCpy $5 "start"   ; the line so far: start (blanks only), skip, key, value
  StrCpy $6 ""        ; the key
  StrCpy $7 ""        ; the value
  StrCpy $8 ""        ; blanks that are inside the key or value if anything but blanks follows
  ${Do}
    ClearErrors
    FileReadByte $4 $1
    StrCpy $9 ""
    ${If} ${Errors}
      StrCpy $9 "end"
      StrCpy $1 10
    ${EndIf}
    ${If} $1 = 10
      ${If} $5 == "value"
        ; a value in double quotes stands for what lies between them, blanks and quotes included
        StrLen $2 $7
        StrCpy $3 $7 1
        StrCpy $1 $7 1 -1
        ${If} $2 >= 2
        ${AndIf} $3 == '"'
        ${AndIf} $1 == '"'
          IntOp $2 $2 - 2
          StrCpy $7 $7 $2 1
        ${EndIf}
        !insertmacro KAVREL_FOR_EACH_SETTING StoreSettingValue
      ${EndIf}
      StrCpy $5 "start"
      StrCpy $6 ""
      StrCpy $7 ""
      StrCpy $8 ""
      ${If} $9 == "end"
        ${Break}
      ${EndIf}
    ${ElseIf} $1 = 13
      ; only before LF in a line that counts: anywhere else kavrel-install has refused it
    ${ElseIf} $5 == "skip"
    ${ElseIf} $1 = 32
    ${OrIf} $1 = 9
      IntFmt $2 "%c" $1
      StrLen $3 $8
      ${If} $5 == "key"
      ${OrIf} $7 != ""
        ; more than a value holds can only be trailing blanks in a file kavrel-install took
        ${If} $3 < 300
          StrCpy $8 "$8$2"
        ${EndIf}
      ${EndIf}
    ${Else}
      IntFmt $2 "%c" $1
      ${If} $5 == "start"
        ${If} $2 == ";"
        ${OrIf} $2 == "#"
        ${OrIf} $2 == "["
          StrCpy $5 "skip"
        ${Else}
          StrCpy $5 "key"
          StrCpy $6 $2
        ${EndIf}
      ${ElseIf} $5 == "key"
        ${If} $2 == "="
          StrCpy $5 "value"
        ${Else}
          StrCpy $6 "$6$8$2"
        ${EndIf}
        StrCpy $8 ""
      ${Else}
        StrCpy $7 "$7$8$2"
        StrCpy $8 ""
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $4
FunctionEnd

; Takes Key's value into $0 and checks that it fits its field. kavrel-install has judged the
; file by then (CheckSettings): this only keeps the record from being overrun.
!macro ReadSetting KEY WIDTH REQUIRED DIRECTORY
  StrCpy $0 $Value_${KEY}
  ${If} $0 == ""
  ${AndIf} ${REQUIRED} == 1
    !insertmacro Fail 2 "${KEY} is required ($R8)"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} ${DIRECTORY} == 1
    Call AbsoluteFolder
  ${EndIf}
  StrLen $1 $0
  ${If} $1 >= ${WIDTH}
    !define /redef /math MOST ${WIDTH} - 1
    !insertmacro Fail 2 "${KEY} ($R8) is $1 bytes long; the field is ${WIDTH} bytes wide and holds at most ${MOST}"
  ${EndIf}
!macroend

; Puts $0 into the record at OFFSET, and into the settings kept for the next installation.
!macro PutField KEY OFFSET WIDTH
  IntOp $1 $Settings + ${OFFSET}
  System::Call '*$1(&m${WIDTH} r0)'
  Call SettingsFileValue
  WriteINIStr "$PLUGINSDIR\${RECORD}" "Settings" "${KEY}" $1
!macroend

; $0 as a settings file holds it, in $1: in double quotes exactly when a reader would otherwise
; change it (blanks at either end are trimmed, an enclosing pair of quotes is taken off; by
; Windows single ones too), as kavrel-install writes its settings files.
Function SettingsFileValue
  Push $2
  Push $3
  Push $4
  StrCpy $1 $0
  StrCpy $2 $0 1
  StrCpy $3 $0 1 -1
  StrLen $4 $0
  ${If} $4 > 0
    ${If} $2 == " "
    ${OrIf} $2 == "$\t"
    ${OrIf} $3 == " "
    ${OrIf} $3 == "$\t"
      StrCpy $1 '"$0"'
    ${ElseIf} $4 >= 2
    ${AndIf} $2 == $3
      ${If} $2 == '"'
      ${OrIf} $2 == "'"
        StrCpy $1 '"$0"'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; One field of KAVREL_FOR_EACH_SETTING; the two folders the package writes into are kept.
!macro Setting KEY OFFSET WIDTH REQUIRED DIRECTORY
  !insertmacro ReadSetting "${KEY}" ${WIDTH} ${REQUIRED} ${DIRECTORY}
  !insertmacro PutField "${KEY}" ${OFFSET} ${WIDTH}
  !if "${KEY}" == "InstallationDirectory"
    StrCpy $InstallationDirectory $0
  !else if "${KEY}" == "RootDirectory"
    StrCpy $RootDirectory $0
  !endif
!macroend

; dir + "\" + name, without doubling a separator the folder ends in
!macro Join OUT DIR NAME
  StrCpy ${OUT} "${DIR}" "" -1
  ${If} ${OUT} == "\"
  ${OrIf} ${OUT} == "/"
    StrCpy ${OUT} "${DIR}${NAME}"
  ${Else}
    StrCpy ${OUT} "${DIR}\${NAME}"
  ${EndIf}
!macroend

; The length of the root that the path in $1 starts with, in $2: 2 for a drive ("C:"), that of
; "\\server\share" for a share, 0 for neither; read as kavrel-install reads a Windows path.
Function RootLength
  Push $3
  Push $4
  Push $5
  StrCpy $2 0
  StrLen $5 $1
  StrCpy $3 $1 1 1
  StrCpy $4 $1 1
  ${If} $3 == ":"
    ; a letter, whatever its case (StrCmp ignores case)
    StrCpy $3 0
    ${Do}
      StrCpy $5 "ABCDEFGHIJKLMNOPQRSTUVWXYZ" 1 $3
      ${If} $5 == ""
        ${Break}
      ${ElseIf} $5 == $4
        StrCpy $2 2
        ${Break}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
  ${ElseIf} $5 >= 3
    !insertmacro AsBackslash $3
    !insertmacro AsBackslash $4
    ${If} "$4$3" == "\\"
      ; the server's name, then the share's, each up to the next separator; neither empty
      StrCpy $4 2
      ${Do}
        StrCpy $3 $1 1 $4
        !insertmacro AsBackslash $3
        ${If} $3 == ""
        ${OrIf} $3 == "\"
          ${Break}
        ${EndIf}
        IntOp $4 $4 + 1
      ${Loop}
      IntOp $3 $4 + 1
      ${If} $4 > 2
      ${AndIf} $3 < $5
        StrCpy $5 $3      ; where the share's name starts
        StrCpy $4 $3
        ${Do}
          StrCpy $3 $1 1 $4
          !insertmacro AsBackslash $3
          ${If} $3 == ""
          ${OrIf} $3 == "\"
            ${Break}
          ${EndIf}
          IntOp $4 $4 + 1
        ${Loop}
        ${If} $4 > $5
          StrCpy $2 $4
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
FunctionEnd

; The folder in $0 made absolute as kavrel-install makes it, by its text alone: kept as written
; when it names a drive's folder or a share, on the start directory's drive (or share) when it
; starts with one separator, else below the start directory. Not GetFullPathName, which also
; folds "." and ".." and turns slashes: the package would write other bytes than kavrel-install
; for the same settings, into folders other than those its check looked at.
Function AbsoluteFolder
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 $0
  Call RootLength
  StrCpy $3 $0 1
  StrCpy $4 $0 1 1
  !insertmacro AsBackslash $3
  !insertmacro AsBackslash $4
  ${If} $2 == 2
    StrCpy $3 $0 1 2
    !insertmacro AsBackslash $3
    ${If} $3 == "\"
      Goto done
    ${EndIf}
    ; "C:x" is relative too
  ${ElseIf} "$3$4" == "\\"
    Goto done
  ${ElseIf} $3 == "\"
    StrCpy $1 $StartDirectory
    Call RootLength
    ${If} $2 > 0
      StrCpy $3 $StartDirectory $2
      StrCpy $0 "$3$0"
      Goto done
    ${EndIf}
  ${EndIf}
  !insertmacro Join $3 $StartDirectory $0
  StrCpy $0 $3
done:
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; ---------------------------------------------------------------- the library's exports

; Checks the result in $0 of export NAME for step WHAT.
!macro Checked NAME WHAT
  ${If} $0 == "error"
    !insertmacro Fail 1 "step failed: ${WHAT}: ${NAME} could not be called"
  ${ElseIf} $0 != 0
    !insertmacro Fail 1 "step failed: ${WHAT}: ${NAME} returned $0"
  ${EndIf}
  !insertmacro Say "${WHAT}"
!macroend

!macro Bind NAME
  System::Call 'kernel32::GetProcAddress(p $Library, m "${NAME}") p .r0'
  ${If} $0 P= 0
    !insertmacro Fail 1 "the setup library has no export ${NAME}"
  ${EndIf}
!macroend

!macro RememberIfNew PATH
  ${IfNot} ${FileExists} "${PATH}"
    !insertmacro Created "${PATH}"
  ${EndIf}
!macroend

; The scripts and the template come from the product that kavrel-install checked the plan with.
!macro PlaceScript NAME
  StrCpy $2 "$PLUGINSDIR\product\${PRODUCT_SCRIPT_FOLDER}\${NAME}"
  !insertmacro Join $3 $InstallationDirectory "${NAME}"
  StrCpy $4 $R7
  !insertmacro RememberIfNew $3
  System::Call 'kavrelsetup::KaInstallKavrelFile(t r2, t r3, t r4) i .r0'
  !insertmacro Checked KaInstallKavrelFile "placed the script ${NAME} as $3"
!macroend

!macro UnplaceScript NAME
  Delete "$1\${NAME}"
!macroend

; kavrel-install's own reader and rules judge the settings file before anything is written: run
; from the directory the package was started in and given the product this run places, it looks
; at the very folders and files the installation uses. Its lines go on to the package's standard
; error as it wrote them; when it refuses (2), so does the package. Uses $0 to $9.
Function CheckSettings
  ClearErrors
  SetOutPath "$PLUGINSDIR"
  File "${BIN}/kavrel-install.exe"
  SetOutPath "$PLUGINSDIR\product"
  File /r "${PRODUCT}/*"
  SetOutPath "$PLUGINSDIR"
  ${If} ${Errors}
    !insertmacro Fail 1 "cannot unpack kavrel-install into $PLUGINSDIR"
  ${EndIf}

  ; Its output goes to a file that is then read back: nsExec would cut it at NSIS_MAX_STRLEN,
  ; and the package's own handles may be missing, or a console it merely attached to.
  System::Call '*(i 12, p 0, i 1) p .r4'   ; SECURITY_ATTRIBUTES: inheritable
  System::Call 'kernel32::CreateFileA(t "$PLUGINSDIR\${CHECK_OUTPUT}", i 0x40000000, i 3, p r4, i 2, i 0x80, p 0) p .r5'
  System::Free $4
  ${If} $5 P= -1
    !insertmacro Fail 1 "cannot make $PLUGINSDIR\${CHECK_OUTPUT}"
  ${EndIf}
  ; STARTUPINFOA: standard output and error into the file (STARTF_USESTDHANDLES), no window
  ; (STARTF_USESHOWWINDOW with SW_HIDE), no standard input, for it asks no password
  System::Call '*(i 68, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x101, i 0, p 0, p 0, p r5, p r5) p .r6'
  System::Call '*(p 0, p 0, i 0, i 0) p .r7'   ; PROCESS_INFORMATION
  StrCpy $8 '"$PLUGINSDIR\kavrel-install.exe" --check-settings --settings "$R8" --product "$PLUGINSDIR\product"'
  ; DETACHED_PROCESS, not CREATE_NO_WINDOW: for the latter Wine starts a console host that
  ; inherits the file too and still holds it open for writing when the check has ended.
  System::Call 'kernel32::CreateProcessA(p 0, t r8, p 0, p 0, i 1, i 0x8, p 0, t "$StartDirectory", p r6, p r7) i .r0 ?e'
  Pop $1
  System::Call 'kernel32::CloseHandle(p r5)'
  System::Free $6
  ${If} $0 == 0
    System::Free $7
    !insertmacro Fail 1 "cannot start kavrel-install to check the settings (error $1)"
  ${EndIf}
  System::Call '*$7(p .r8, p .r9)'
  System::Free $7
  System::Call 'kernel32::CloseHandle(p r9)'
  System::Call 'kernel32::WaitForSingleObject(p r8, i -1) i'
  System::Call 'kernel32::GetExitCodeProcess(p r8, *i .r3) i'
  System::Call 'kernel32::CloseHandle(p r8)'

  ClearErrors
  FileOpen $4 "$PLUGINSDIR\${CHECK_OUTPUT}" r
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

  ${If} $3 == 0
    !insertmacro Say "checked the settings $R8 with kavrel-install"
  ${ElseIf} $3 == 2
    !insertmacro Fail 2 "the settings $R8 are refused; nothing was written"
  ${Else}
    !insertmacro Fail 1 "cannot check the settings: kavrel-install ended with status $3"
  ${EndIf}
FunctionEnd

Function InstallSilently
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/INI=" $R8
  ${If} ${Errors}
    !insertmacro Fail 2 "no settings file: give /INI=FILE (and /PASSWORDFILE=FILE)"
  ${EndIf}
  System::Call 'kernel32::GetFullPathNameA(t R8, i ${NSIS_MAX_STRLEN}, t .R8, p 0)'
  ${IfNot} ${FileExists} $R8
    !insertmacro Fail 2 "cannot read the settings file $R8"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PASSWORDFILE=" $R6
  ${If} ${Errors}
    !insertmacro Fail 2 "no password: give /PASSWORDFILE=FILE (the password is never taken on the command line)"
  ${EndIf}
  ClearErrors
  FileOpen $0 $R6 r
  ${If} ${Errors}
    !insertmacro Fail 2 "cannot read the password file $R6"
  ${EndIf}
  FileRead $0 $R5
  FileClose $0
  ; the one line end that editors and echo put after it is not part of the password
  StrCpy $1 $R5 1 -1
  ${If} $1 == "$\n"
    StrCpy $R5 $R5 -1
  ${EndIf}
  StrCpy $1 $R5 1 -1
  ${If} $1 == "$\r"
    StrCpy $R5 $R5 -1
  ${EndIf}
  ${If} $R5 == ""
    !insertmacro Fail 2 "the password is empty ($R6)"
  ${EndIf}

  Call CheckSettings

  System::Alloc ${SETTINGS_SIZE}
  Pop $Settings
  ${If} $Settings P= 0
    !insertmacro Fail 1 "out of memory"
  ${EndIf}
  Delete "$PLUGINSDIR\${RECORD}"
  Call ReadSettingsFile
  !insertmacro KAVREL_FOR_EACH_SETTING Setting

  ; every setting is good: now the programs, for the library is loaded from there
  Call InstallProgramFiles

  System::Call 'kernel32::LoadLibraryA(t "$INSTDIR\kavrelsetup.dll") p .r0'
  ${If} $0 P= 0
    !insertmacro Fail 1 "cannot load the setup library $INSTDIR\kavrelsetup.dll"
  ${EndIf}
  StrCpy $Library $0
  !insertmacro Bind KaInstallKavrelFile
  !insertmacro Bind KaInstallBootStrap
  !insertmacro Bind KaBuildConfigFile
  !insertmacro Bind KaStorePassword
  !insertmacro Bind KaCreateInstallSummaryFile

  !insertmacro Join $R1 $RootDirectory "${CONFIG_NAME}"
  !insertmacro Join $R2 $RootDirectory "${PASSWORD_NAME}"
  !insertmacro Join $R3 $RootDirectory "${SUMMARY_NAME}"
  !insertmacro Join $R4 $InstallationDirectory "${BOOTSTRAP_NAME}"
  !insertmacro Join $R0 $InstallationDirectory "${MAIN_SCRIPT}"
  ; every script learns where its configuration is (the library turns its backslashes into slashes)
  StrCpy $R7 "${SCRIPT_HEADER_BEFORE}$R1${SCRIPT_HEADER_AFTER}"

  !insertmacro MakeFolders $InstallationDirectory
  !insertmacro MakeFolders $RootDirectory

  !insertmacro KAVREL_FOR_EACH_SCRIPT PlaceScript

  StrCpy $2 $R0
  !insertmacro RememberIfNew $R4
  System::Call 'kavrelsetup::KaInstallBootStrap(t R4, t r2) i .r0'
  !insertmacro Checked KaInstallBootStrap "wrote the bootstrap $R4 (runs $R0)"

  !insertmacro RememberIfNew $R1
  System::Call 'kavrelsetup::KaBuildConfigFile(t "$PLUGINSDIR\product\${PRODUCT_TEMPLATE}", t R1, p $Settings) i .r0'
  !insertmacro Checked KaBuildConfigFile "built the configuration $R1 from $PLUGINSDIR\product\${PRODUCT_TEMPLATE}"

  !insertmacro RememberIfNew $R2
  System::Call 'kavrelsetup::KaStorePassword(t R2, t R5) i .r0'
  StrCpy $R5 ""
  !insertmacro Checked KaStorePassword "stored the webmaster password in $R2"

  !insertmacro RememberIfNew $R3
  System::Call 'kavrelsetup::KaCreateInstallSummaryFile(t R3, p $Settings) i .r0'
  !insertmacro Checked KaCreateInstallSummaryFile "wrote the installation summary $R3"

  System::Call 'kernel32::FreeLibrary(p $Library)'
  StrCpy $Library 0
  System::Free $Settings
  StrCpy $Settings 0
  CopyFiles /SILENT "$PLUGINSDIR\${RECORD}" "$INSTDIR"
  StrCpy $R9 ""
  !insertmacro Say ""
  !insertmacro Say "Kavrel is installed:"
  !insertmacro Say "  programs       $INSTDIR (kavrelrun.exe, kavrelsetup.dll, kavrel-install.exe)"
  !insertmacro Say "  scripts        $InstallationDirectory"
  !insertmacro Say "  bootstrap      $R4  (the web server runs kavrelrun in this folder)"
  !insertmacro Say "  configuration  $R1"
  !insertmacro Say "  password       $R2"
  !insertmacro Say "  summary        $R3"
FunctionEnd

; ---------------------------------------------------------------- the package's own files

Function InstallProgramFiles
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $CreatedProgramFolder "yes"
  ${EndIf}
  !insertmacro RememberMissingFolders $INSTDIR
  StrCpy $ProgramFilesWritten "yes"
  ClearErrors
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${BIN}/kavrelrun.exe"
  File "${BIN}/kavrelsetup.dll"
  File "${BIN}/kavrel-install.exe"
  SetOutPath "$INSTDIR\product"
  File /r "${PRODUCT}/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail 1 "cannot write the programs into $INSTDIR"
  ${EndIf}
  !insertmacro Say "installed the programs into $INSTDIR"
FunctionEnd

Function Register
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kavrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
FunctionEnd

Function .onInit
  ; before anything can change it: relative folders are taken from here, as kavrel-install takes them
  System::Call 'kernel32::GetCurrentDirectoryA(i ${NSIS_MAX_STRLEN}, t .r0) i'
  StrCpy $StartDirectory $0
  InitPluginsDir
  StrCpy $Library 0
  StrCpy $Settings 0
  StrCpy $R9 ""
  Call GetStandardHandles
  ${If} ${Silent}
    StrCpy $Mode "silent"
  ${Else}
    ; the wizard's pages are the installer's window
    StrCpy $Mode "wizard"
    SetSilent silent
  ${EndIf}
FunctionEnd

Section "Kavrel"
  ${If} $Mode == "wizard"
    Call InstallProgramFiles
    ExecWait '"$INSTDIR\kavrel-install.exe" --wizard --product "$INSTDIR\product" --write-settings "$INSTDIR\${RECORD}"' $0
    ${If} $0 == 4
      Call CleanUp
      SetErrorLevel 4
      Quit
    ${ElseIf} $0 != 0
      ; kavrel-install has shown why and put back what it wrote
      Call CleanUp
      SetErrorLevel 1
      Quit
    ${EndIf}
  ${Else}
    Call InstallSilently
  ${EndIf}
  Call Register
SectionEnd

; ---------------------------------------------------------------- uninstalling

; What the installation placed goes; the configuration, its numbered backups and the password
; file are the user's data and stay.
Section "Uninstall"
  ReadINIStr $1 "$INSTDIR\${RECORD}" "Settings" "InstallationDirectory"
  ReadINIStr $2 "$INSTDIR\${RECORD}" "Settings" "RootDirectory"
  ${If} $1 != ""
    !insertmacro KAVREL_FOR_EACH_SCRIPT UnplaceScript
    Delete "$1\${BOOTSTRAP_NAME}"
    RMDir $1
  ${EndIf}
  ${If} $2 != ""
    Delete "$2\${SUMMARY_NAME}"
    RMDir $2
  ${EndIf}
  Delete "$INSTDIR\kavrelrun.exe"
  Delete "$INSTDIR\kavrelsetup.dll"
  Delete "$INSTDIR\kavrel-install.exe"
  RMDir /r "$INSTDIR\product"
  Delete "$INSTDIR\${RECORD}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
