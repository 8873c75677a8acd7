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
; Corvelle was running (in silent mode it never waits for that).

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
; the player is asked to close it; a silent run stops at once with status 2.
!macro STOP_WHILE_CORVELLE_RUNS un
Function ${un}StopWhileCorvelleRuns
  again:
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN}) i .r0'
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Corvelle-$1") p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::CloseHandle(p r2)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Corvelle is running. Close it, then click Retry." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro STOP_WHILE_CORVELLE_RUNS ""
!insertmacro STOP_WHILE_CORVELLE_RUNS "un."

Function MakeDesktopShortcut
  CreateShortcut "$DESKTOP\Corvelle.lnk" "$INSTDIR\corvelle.exe" "" "$INSTDIR\corvelle.exe" 0
FunctionEnd

Section "Corvelle"
  Call StopWhileCorvelleRuns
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
