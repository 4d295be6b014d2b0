; KavrelSetup.exe: installs Kavrel's programs, the setup library and the sample product, then
; the product itself.
;   KavrelSetup.exe [/D=FOLDER]                 the wizard (kavrel-install --wizard) asks for the settings
;   KavrelSetup.exe /S /INI=FILE /PASSWORDFILE=FILE [/D=FOLDER]
;                                               silent: this script is the installer host; it fills the
;                                               settings record itself and calls the library's exports
; Exit status: 0 installed; 1 failed (the message is on standard error, and in a box when not
; silent); 2 bad command line or settings; 4 the wizard was cancelled. /D= must come last.
;
; Defined by the build: OUTFILE, BIN (the built programs), PRODUCT (the sample product folder),
; SCRIPTS (an include that lists the product's scripts).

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
!include "${SCRIPTS}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
!define RECORD "installed.ini"          ; the settings of this installation, for the uninstaller
!define HEADER_FIRST_LINE "# Installed by kavrel-install: the configuration of this installation."

; InstallSettings, filled by position: offset and width (terminator included) of each field.
!define SETTINGS_SIZE 2180

Var Settings            ; the record's memory
Var Library             ; kavrelsetup.dll's module handle
Var StdOut
Var StdErr
Var CreatedProgramFolder
Var ProgramFilesWritten
Var CreatedFolders      ; newline-terminated, innermost first
Var InstallationDirectory
Var RootDirectory
Var Mode                ; "wizard" or "silent"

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

!macro WriteLine HANDLE TEXT
  Push $0
  Push $1
  StrCpy $1 "${TEXT}$\r$\n"
  ${If} ${HANDLE} P<> 0
  ${AndIf} ${HANDLE} P<> -1
    StrLen $0 $1
    System::Call 'kernel32::WriteFile(p ${HANDLE}, t r1, i r0, *i, p 0)'
  ${EndIf}
  Pop $1
  Pop $0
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

; Each folder that FOLDER needs made, innermost first, onto the list of what this run created.
!macro RememberMissingFolders FOLDER
  Push "${FOLDER}"
  Call RememberMissingFolders
!macroend

Function RememberMissingFolders
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $2 ""
  ${DoWhile} $0 != ""
    ${If} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $2 "$2$0$\n"
    ; the parent: everything before the last separator
    StrLen $1 $0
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

; Reads Key from the [Settings] section into $0 and checks that it fits its field.
!macro ReadSetting KEY WIDTH REQUIRED DIRECTORY
  ReadINIStr $0 $R8 "Settings" "${KEY}"
  ${If} $0 == ""
  ${AndIf} ${REQUIRED} == 1
    !insertmacro Fail 2 "${KEY} is required ($R8)"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} ${DIRECTORY} == 1
    ; a relative folder is taken from the current directory, as kavrel-install takes it
    System::Call 'kernel32::GetFullPathNameA(t r0, i ${NSIS_MAX_STRLEN}, t .r1, p 0) i .r2'
    ${If} $2 > 0
      StrCpy $0 $1
    ${EndIf}
  ${EndIf}
  StrLen $1 $0
  ${If} $1 >= ${WIDTH}
    !define /redef /math MOST ${WIDTH} - 1
    !insertmacro Fail 2 "${KEY} ($R8) is $1 bytes long; the field is ${WIDTH} bytes wide and holds at most ${MOST}"
  ${EndIf}
!macroend

; Puts $0 into the record at OFFSET.
!macro PutField KEY OFFSET WIDTH
  IntOp $1 $Settings + ${OFFSET}
  System::Call '*$1(&m${WIDTH} r0)'
  WriteINIStr "$PLUGINSDIR\${RECORD}" "Settings" "${KEY}" $0
!macroend

!macro Setting KEY OFFSET WIDTH REQUIRED DIRECTORY
  !insertmacro ReadSetting "${KEY}" ${WIDTH} ${REQUIRED} ${DIRECTORY}
  !insertmacro PutField "${KEY}" ${OFFSET} ${WIDTH}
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

!macro PlaceScript NAME
  StrCpy $2 "$INSTDIR\product\cgi-bin\${NAME}"
  !insertmacro Join $3 $InstallationDirectory "${NAME}"
  StrCpy $4 $R7
  !insertmacro RememberIfNew $3
  System::Call 'kavrelsetup::KaInstallKavrelFile(t r2, t r3, t r4) i .r0'
  !insertmacro Checked KaInstallKavrelFile "placed the script ${NAME} as $3"
!macroend

!macro UnplaceScript NAME
  Delete "$1\${NAME}"
!macroend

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

  System::Alloc ${SETTINGS_SIZE}
  Pop $Settings
  ${If} $Settings P= 0
    !insertmacro Fail 1 "out of memory"
  ${EndIf}
  Delete "$PLUGINSDIR\${RECORD}"
  !insertmacro Setting BaseDirectory 0 255 0 1
  !insertmacro Setting InstallationDirectory 255 255 1 1
  StrCpy $InstallationDirectory $0
  !insertmacro Setting RootDirectory 510 255 1 1
  StrCpy $RootDirectory $0
  !insertmacro Setting HostField1 765 255 0 0
  !insertmacro Setting MailerDirectory 1020 255 0 1
  !insertmacro Setting ImageUrl 1275 150 0 0
  !insertmacro Setting UserName 1425 100 0 0
  !insertmacro Setting Company 1525 100 0 0
  !insertmacro Setting Phone 1625 50 0 0
  !insertmacro Setting ContactEmail 1675 100 0 0
  !insertmacro Setting AdminEmail 1775 100 0 0
  !insertmacro Setting HostField2 1875 50 0 0
  !insertmacro Setting SmtpServer 1925 255 0 0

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

  !insertmacro Join $R1 $RootDirectory "kavrel.cfg"
  !insertmacro Join $R2 $RootDirectory "kavrel.pwd"
  !insertmacro Join $R3 $RootDirectory "install-summary.txt"
  !insertmacro Join $R4 $InstallationDirectory "KavrelB.pl"
  !insertmacro Join $R0 $InstallationDirectory "main.pl"
  ; every script learns where its configuration is (the library turns its backslashes into slashes)
  StrCpy $R7 "${HEADER_FIRST_LINE}$\n$$main::kavrel_config = '$R1';$\n"

  !insertmacro RememberMissingFolders $InstallationDirectory
  ${IfNot} ${FileExists} "$InstallationDirectory\*.*"
    CreateDirectory $InstallationDirectory
    ${IfNot} ${FileExists} "$InstallationDirectory\*.*"
      !insertmacro Fail 1 "step failed: make the folder $InstallationDirectory"
    ${EndIf}
    !insertmacro Say "made the folder $InstallationDirectory"
  ${EndIf}
  !insertmacro RememberMissingFolders $RootDirectory
  ${IfNot} ${FileExists} "$RootDirectory\*.*"
    CreateDirectory $RootDirectory
    ${IfNot} ${FileExists} "$RootDirectory\*.*"
      !insertmacro Fail 1 "step failed: make the folder $RootDirectory"
    ${EndIf}
    !insertmacro Say "made the folder $RootDirectory"
  ${EndIf}

  !insertmacro KAVREL_FOR_EACH_SCRIPT PlaceScript

  StrCpy $2 $R0
  !insertmacro RememberIfNew $R4
  System::Call 'kavrelsetup::KaInstallBootStrap(t R4, t r2) i .r0'
  !insertmacro Checked KaInstallBootStrap "wrote the bootstrap $R4 (runs $R0)"

  !insertmacro RememberIfNew $R1
  System::Call 'kavrelsetup::KaBuildConfigFile(t "$INSTDIR\product\kavrel.cfg.in", t R1, p $Settings) i .r0'
  !insertmacro Checked KaBuildConfigFile "built the configuration $R1 from $INSTDIR\product\kavrel.cfg.in"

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
    Delete "$1\KavrelB.pl"
    RMDir $1
  ${EndIf}
  ${If} $2 != ""
    Delete "$2\install-summary.txt"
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
