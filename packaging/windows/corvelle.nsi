; The Windows setup program, corvelle-<version>-setup.exe: installs Corvelle for the current user,
; without administrator rights, into %LOCALAPPDATA%\Programs\Corvelle, with a Start-menu shortcut
; and an entry in Apps & features, and writes the uninstaller beside the program. The player's
; bindings (Corvelle.xml and its .bak, in the profile folder) are never touched.
;
; Built on Linux by scripts/windows-package.sh (through the build's `setup` target):
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DVERSION_QUAD=1.0.0.0 -DSTAGE=<installed files>
;            -DICON=<corvelle.ico> -DOUTFILE=<setup.exe> corvelle.nsi
; STAGE holds what the zip holds: corvelle.exe, portmidi.dll, LICENSE.txt, README.txt and
; licenses\.
;
; Both the setup program and the uninstaller take /S to run without a window. The setup program
; ends with status 0 when it installed, 1 when the player cancelled and 2 when it stopped because
; Corvelle was running or its files could not be replaced (in silent mode it never waits).

Unicode true
; Corvelle is a 64-bit program; makensis would otherwise make a 32-bit setup program.
Target amd64-unicode
; An asInvoker manifest: no elevation prompt, everything goes to the user's own folders and HKCU.
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | VERSION_QUAD | STAGE | ICON | OUTFILE
  !error "VERSION, VERSION_QUAD, STAGE, ICON and OUTFILE must be defined (-D...)"
!endif

!define APP "Corvelle"
!define PUBLISHER "Corvelle"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvelle"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Corvelle"
; An update goes where the installed Corvelle is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${APP} ${VERSION}"

; The setup program's own file properties.
VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence"
VIAddVersionKey /LANG=1033 "OriginalFilename" "corvelle-${VERSION}-setup.exe"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page offers to start Corvelle and, unticked, a shortcut on the desktop.
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvelle.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Corvelle"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Put a shortcut on the desktop"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION MakeDesktopShortcut
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Corvelle holds a mutex named "Corvelle-<user name>" while it runs (its one-instance check), in
; the user's Windows session. Files of a running program cannot all be replaced or removed, so
; the player is asked to close it; a silent run stops at once with status 2. A Corvelle started as
; administrator made its mutex with an elevated program's security, which refuses this program
; (not elevated) any access: refused counts as running too. Only "no such mutex" means none runs.
!macro STOP_WHILE_CORVELLE_RUNS un
Function ${un}StopWhileCorvelleRuns
  again:
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN}) i .r0'
  ; MUTEX_ALL_ACCESS: the same user's Corvelle grants it; an elevated one refuses it.
  System::Call 'kernel32::OpenMutexW(i 0x001F0001, i 0, w "Corvelle-$1") p .r2 ?e'
  Pop $3
  ${If} $2 P<> 0
    System::Call 'kernel32::CloseHandle(p r2)'
  ${ElseIf} $3 <> 5 ; ERROR_ACCESS_DENIED
    Return
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Corvelle is running (perhaps started as administrator). Close it, then click Retry." \
    /SD IDCANCEL IDRETRY again
  SetErrorLevel 2
  Quit
FunctionEnd
!macroend
!insertmacro STOP_WHILE_CORVELLE_RUNS ""
!insertmacro STOP_WHILE_CORVELLE_RUNS "un."

; Before anything is copied: each installed program file must be writable as the copy will write
; it (GENERIC_WRITE, others may only read). A program that runs it, or holds it open without
; letting others write (a Corvelle of another user, a scanner), would otherwise leave the old
; file in place while the setup program reports success.
!macro STOP_UNLESS_REPLACEABLE file
  ${If} ${FileExists} "$INSTDIR\${file}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${file}", i 0x40000000, i 1, p 0, i 3, i 0, p 0) p .r2 ?e'
    Pop $3
    ${If} $2 P= -1 ; INVALID_HANDLE_VALUE
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$INSTDIR\${file} is in use and cannot be replaced (error $3). Close Corvelle, also one started as administrator or by another user, then click Retry." \
        /SD IDCANCEL IDRETRY again
      SetErrorLevel 2
      Quit
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
!macroend

Function StopUnlessFilesReplaceable
  again:
  !insertmacro STOP_UNLESS_REPLACEABLE "corvelle.exe"
  !insertmacro STOP_UNLESS_REPLACEABLE "portmidi.dll"
FunctionEnd

Function MakeDesktopShortcut
  CreateShortcut "$DESKTOP\Corvelle.lnk" "$INSTDIR\corvelle.exe" "" "$INSTDIR\corvelle.exe" 0
FunctionEnd

Section "Corvelle"
  Call StopWhileCorvelleRuns
  Call StopUnlessFilesReplaceable
  SetOutPath "$INSTDIR"
  ; Over an older version these replace its files; the bindings live in the profile folder.
  File "${STAGE}\corvelle.exe"
  File "${STAGE}\portmidi.dll"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\expat.txt"
  File "${STAGE}\licenses\portmidi.txt"
  File "${STAGE}\licenses\wxwidgets.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Corvelle.lnk" "$INSTDIR\corvelle.exe" "" "$INSTDIR\corvelle.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvelle.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.StopWhileCorvelleRuns
  ; Only what the setup program put there; a folder the player filled stays.
  Delete "$INSTDIR\corvelle.exe"
  Delete "$INSTDIR\portmidi.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\licenses\expat.txt"
  Delete "$INSTDIR\licenses\portmidi.txt"
  Delete "$INSTDIR\licenses\wxwidgets.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Corvelle.lnk"
  Delete "$DESKTOP\Corvelle.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
