; The Windows installer: Varnelo and varnelo-config with the Qt and mingw
; libraries they need, under Program Files, a Start-menu entry, an optional
; desktop shortcut and an uninstaller. No database server, no data source
; and no password: those are the user's (psqlODBC's installer, the ODBC Data
; Source Administrator, varnelo-config senha).
;
; makensis -INPUTCHARSET UTF8 -DVERSION=0.1 -DVERSION4=0.1.0.0
;          -DFILES=<folder with Varnelo.exe> -DOUTFILE=<setup.exe>
;          -DICON=<varnelo.ico> -DLICENSE=<LICENSE> -DUNINSTALL=<removal list>
;          -DUPGRADECODE=<the MSI's upgrade code> [-DSIGN=<signing command>]
;          varnelo.nsi
; The removal list (made by scripts/windows) deletes each installed file by
; name, so a folder the user chose that held other files keeps them. SIGN,
; given, signs the uninstaller before it is packed and the installer once
; it is written.
;
; Exit codes of a silent run (/S): 0 done; 3 Varnelo was open, nothing was
; changed (run it again once Varnelo is closed); 4 the MSI package of
; Varnelo is installed, nothing was changed. The uninstaller returns its
; code only when run as Desinstalar.exe /S _?=<its folder>: without _?= it
; hands over to a copy of itself and returns at once.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "Varnelo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnelo"
!define EXIT_RUNNING 3
!define EXIT_MSI 4

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
  !finalize '"${SIGN}" "%1"'
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}\Install" "Folder"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; The installer's version, as Windows shows it; the uninstaller is made from
; the same program and carries it too.
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "The Varnelo developers"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalação e remoção do Varnelo"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "Licença MIT"

; A running Varnelo holds the mutex Global\Varnelo, or Local\Varnelo where
; it may not make a global one. Replacing or removing its files under it
; would leave half a program, and closing it for the user would drop what
; it has not saved: so the user is asked to close it, and a silent run
; changes nothing and says so in its exit code.
!macro RUNNING_CHECKS un
  ; Pushes 1 when the mutex named on the stack exists. Access denied means
  ; it exists too, made by a Varnelo of another user.
  Function ${un}MutexExists
    Exch $0
    Push $1
    Push $2
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w r0) p.r1 ?e'
    Pop $2
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
      StrCpy $0 1
    ${ElseIf} $2 = 5
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd

  ; Returns once Varnelo is closed; a silent run, or the user's "Cancelar",
  ; ends here with EXIT_RUNNING.
  Function ${un}WaitForVarneloClosed
    Push $0
    ${Do}
      Push "Global\Varnelo"
      Call ${un}MutexExists
      Pop $0
      ${If} $0 = 0
        Push "Local\Varnelo"
        Call ${un}MutexExists
        Pop $0
      ${EndIf}
      ${If} $0 = 0
        ${Break}
      ${EndIf}
      ${If} ${Silent}
        SetErrorLevel ${EXIT_RUNNING}
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "O Varnelo está aberto.$\r$\n$\r$\nFeche o Varnelo (salve antes o que estiver pendente) e clique em Repetir. Os arquivos do Varnelo não podem ser trocados enquanto ele está aberto." \
        IDRETRY retry
      SetErrorLevel ${EXIT_RUNNING}
      Quit
      retry:
    ${Loop}
    Pop $0
  FunctionEnd
!macroend
!insertmacro RUNNING_CHECKS ""
!insertmacro RUNNING_CHECKS "un."

Section "Varnelo" SecProgram
  SectionIn RO
  ; Varnelo may have been started while the pages were read.
  Call WaitForVarneloClosed
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${FILES}\*"
  WriteUninstaller "$INSTDIR\Desinstalar.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Varnelo.exe" "" "$INSTDIR\Varnelo.exe" 0
  WriteRegStr HKLM "Software\${PRODUCT}\Install" "Folder" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Varnelo developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Varnelo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless chosen on the components page, or given as /ATALHO on the
; command line of a silent install.
Section /o "Atalho na área de trabalho" SecDesktop
  SetShellVarContext all
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\Varnelo.exe" "" "$INSTDIR\Varnelo.exe" 0
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "O Varnelo precisa do Windows de 64 bits." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; One installer or the other: the MSI package keeps its own record of
  ; the files, which this one would overwrite under it.
  System::Call 'msi::MsiEnumRelatedProductsW(w "${UPGRADECODE}", i 0, i 0, w .r0) i.r1'
  ${If} $1 = 0
    MessageBox MB_ICONSTOP "O Varnelo já está instalado pelo pacote MSI. Remova-o antes (Adicionar ou remover programas, ou msiexec /x) ou atualize-o com o pacote MSI novo." /SD IDOK
    SetErrorLevel ${EXIT_MSI}
    Quit
  ${EndIf}
  Call WaitForVarneloClosed
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ATALHO" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  Call un.WaitForVarneloClosed
FunctionEnd

; What the installer put in place goes, and the keys the program or
; varnelo-config made for the whole machine (an administrator's run opens
; HKLM\Software\Varnelo\Varnelo); each user's settings under HKCU and
; stored password stay, as they do when a program is removed on Windows.
; An upgrade installs over the old copy and never runs this.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  !include "${UNINSTALL}"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}\Install"
  DeleteRegKey HKLM "Software\${PRODUCT}\${PRODUCT}"
  DeleteRegKey /ifempty HKLM "Software\${PRODUCT}"
SectionEnd
