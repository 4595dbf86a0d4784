/*
 * Fills one resource table with the strings, dialog templates and icon of the configuration
 * window. AddPageResources is the single way in: it adds the shared resources built here and then
 * lets the pages and dialogs with resources of their own add theirs to the same table. The wait
 * and progress templates carry no message text; their text control is empty until code sets it.
 * The debug dialog has its texts fixed in the template and so does not follow the chosen language.
 */
#include "windows/zelvisdn/pages/PageResources.h"

#include "windows/zelvisdn/pages/AccountingDlg.h"
#include "windows/zelvisdn/pages/AutoPortDlg.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareSearchDlg.h"

namespace {

// Each entry gives the German, English and French text in that order. Accented letters are
// single-byte hex escapes, so the texts do not depend on the encoding of the source file.
void AddStrings(mfc::ResourceTable& t) {
  t.AddStrings(IDS_CAPTION, "Corvano", "Corvano", "Corvano");
  t.AddStrings(IDS_ADD, "&Hinzuf\xFCgen", "&Add", "&Ajouter");
  t.AddStrings(IDS_REPLACE, "&Ersetzen", "&Replace", "&Remplacer");
  t.AddStrings(IDS_DELETE, "&L\xF6schen", "&Delete", "&Supprimer");
  t.AddStrings(IDS_ADAPTER_LABEL, "ISDN-Adapter", "ISDN-Adapter", "Adaptateur RNIS");
  t.AddStrings(IDS_DUPLICATE_CAPTION, "Zelvanour ISDN-Konfiguration", "Zelvanour ISDN Configuration",
               "Configuration RNIS Zelvanour");
  t.AddStrings(IDS_PLEASE_WAIT, "Bitte warten ...", "please wait ...", "Veuillez patienter ...");
  // The French text is split after its last \xE9 because a hex escape takes in every hex digit
  // that follows: with "e" directly behind it, the compiler would read \xE9e as one character. The
  // same care is needed for any accented letter before a digit or a letter from a to f.
  t.AddStrings(IDS_BOOTLOADER_WAIT,
               "ACHTUNG!!!\n\nBitte warten ...\nDas Bootloader-Update l\xE4uft!\nBitte schalten Sie den Computer nicht "
               "aus, entfernen Sie das USB-Ger\xE4t nicht und stecken Sie kein anderes USB-Ger\xE4t an, solange dieses "
               "Fenster angezeigt wird!",
               "ATTENTION!!!\n\nPlease wait ...\nThe bootloader update is in progress!\nPlease don't turn off your "
               "computer and don't remove the USB device and don't plug in another USB device while this window is "
               "shown!",
               "ATTENTION !!!\n\nVeuillez patienter ...\nLa mise \xE0 jour du bootloader est en cours !\nN'\xE9teignez "
               "pas votre ordinateur, ne retirez pas le p\xE9riph\xE9rique USB et ne branchez pas d'autre "
               "p\xE9riph\xE9rique USB tant que cette fen\xEAtre est affich\xE9"
               "e !");
}

void AddWaitDialogs(mfc::ResourceTable& t) {
  using namespace mfc;
  DialogTemplate wait;
  wait.id = IDD_WAIT;
  wait.caption = "Corvano";
  // Without WS_SYSMENU the caption has no close button, so the window offers the user no such way
  // to dismiss it during the work.
  wait.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | DS_CENTER;
  wait.cx = 131;
  wait.cy = 100;
  // Sets larger type than the progress dialog, which keeps the template's default size.
  wait.pointSize = 18;
  wait.Add(CText("", IDC_WAIT_TEXT, 5, 5, 121, 90));
  t.AddDialog(wait);

  DialogTemplate progress;
  progress.id = IDD_PROGRESS;
  progress.caption = "Corvano";
  progress.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | DS_CENTER;
  progress.cx = 150;
  progress.cy = 50;
  // Uses the same text id as the wait dialog, so code can set the text of either in the same way.
  // The Cancel button starts hidden and must be shown before a user can click it.
  progress.Add(CText("", IDC_WAIT_TEXT, 5, 10, 140, 20))
      .Add(PushButton("Abbrechen", IDCANCEL, 50, 32, 50, 14).Hidden());
  t.AddDialog(progress);
}

void AddDebugDialog(mfc::ResourceTable& t) {
  using namespace mfc;
  DialogTemplate d;
  d.id = IDD_DEBUG;
  d.caption = "Corvano - Debug";
  d.style = kModalDialogStyle | DS_CENTER;
  d.cx = 190;
  d.cy = 180;
  // The group boxes share IDC_STATIC, as nothing has to find them, except the language group,
  // which has its own id. The combo box height of 60 includes its dropped-down list.
  d.Add(GroupBox("Anschlussart", IDC_STATIC, 7, 7, 120, 28))
      .Add(CheckBox("Anlagenanschluss", IDC_DEBUG_PTP, 14, 19, 100, 10))
      .Add(GroupBox("CAPI Daten", IDC_STATIC, 7, 40, 120, 28))
      .Add(CheckBox("CAPI2032.DLL nicht laden", IDC_DEBUG_NO_CAPI, 14, 52, 108, 10))
      .Add(GroupBox("Protokollierung", IDC_STATIC, 7, 73, 120, 28))
      .Add(CheckBox("Protokoll Datei erzeugen", IDC_DEBUG_LOG_FILE, 14, 85, 108, 10))
      .Add(GroupBox("Dialog Test-Mode", IDC_STATIC, 7, 106, 120, 28))
      .Add(CheckBox("alle Dialoge anzeigen", IDC_DEBUG_SHOW_ALL, 14, 118, 108, 10))
      .Add(GroupBox("Sprache", IDC_DEBUG_LANGUAGE_GROUP, 7, 139, 120, 34))
      .Add(ComboBox(IDC_DEBUG_LANGUAGE, 14, 152, 100, 60).Items({"--Default--", "Deutsch", "English", "Francais"}))
      .Add(DefPushButton("OK", IDOK, 134, 7, 50, 14))
      .Add(PushButton("Abbrechen", IDCANCEL, 134, 24, 50, 14));
  t.AddDialog(d);
}

}  // namespace

void AddPageResources(mfc::ResourceTable& table) {
  // This is the id that PageIcon loads.
  table.AddIcon(IDI_CPL, "ZelvISDN");
  AddStrings(table);
  AddWaitDialogs(table);
  AddDebugDialog(table);
  AddConfigPageResources(table);
  AddAutoPortDlgResources(table);
  AddAccountingDlgResources(table);
  AddVinShareSearchDlgResources(table);
}
