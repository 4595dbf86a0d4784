/*
 * Builds the string table and the four dialog templates in code and puts them, with the icon, into
 * the table that the caller passes. The templates carry English captions; the main window replaces
 * its labels with strings of the chosen language when it opens. Positions are dialog units, in the
 * order x, y, width and height.
 */
#include "windows/zelvtrace/TraceResources.h"

#include <string>

#include "windows/zelvtrace/Resource.h"

namespace {

// The index is the bit number, so the order is fixed: the default CAPI mask 0000C003 has bits 0,
// 1, 14 and 15 set, which are "Errors", "Warnings", "CAPI DATA_B3 Msg." and "CAPI Msg. long".
const char* const kBitLabels[32] = {
    "Errors",          "Warnings",          "ISR / DPC",           "Noisy Messages",
    "Send/Rec Fkt.",   "Send/Rec Data",     "Dispatcher",          "AT-Cmd. Handler",
    "Mailbox",         "Firmware",          "Bit 10",              "Bit 11",
    "CAPI Msg. short", "CAPI HexDump",      "CAPI DATA_B3 Msg.",   "CAPI Msg. long",
    "ZAI Functions",   "Bit 17",            "Bit 18",              "Bit 19",
    "Protocol stacks", "Protocol stack T.30", "Protocol stack X.25", "Protocol stack CHB",
    "Network",         "Bit 25",            "User specific 1",     "User specific 2",
    "Bit 28",          "Write to Bootlog",  "No DbgPrint (internal)", "Ch.Build: Log to CAPI"};

// Names just the bits whose label is a bare "Bit n". A bit that gets a real label has to leave
// this list too, or its box stays grey. A mask typed as text in the main window is not filtered by
// it.
bool BitDisabled(int bit) {
  switch (bit) {
    case 10: case 11: case 17: case 18: case 19: case 25: case 28: return true;
    default: return false;
  }
}

// The three texts of a row stand in the order German, English, French, the same as the language
// numbers 0, 1 and 2 from which TraceText() works out an id. The base ids have to span less than
// IDS_LANGUAGE_STEP, or a text of one language would meet the id of another.
void AddStrings(mfc::ResourceTable& t) {
  t.AddStrings(IDS_ABOUTBOX, "Inf&o über Trace...", "Inf&o about Trace...", "Inf&o sur Trace...")
      .AddStrings(IDS_TITLE, "Zelvanour Trace", "Zelvanour Trace", "Zelvanour Trace")
      .AddStrings(IDS_COMMAND, "Befehl", "Command", "Commande")
      .AddStrings(IDS_START, "Start", "Start", "Démarrer")
      .AddStrings(IDS_READ, "Lesen", "Read", "Lire")
      .AddStrings(IDS_MASK, "Maske", "Mask", "Masque")
      .AddStrings(IDS_STOP, "Stopp", "Stop", "Arrêter")
      .AddStrings(IDS_DRIVER_CARD, "Treiber/Karte", "Driver/Card", "Pilote/Carte")
      .AddStrings(IDS_COM, "COM", "COM", "COM")
      .AddStrings(IDS_NDIS, "NDIS", "NDIS", "NDIS")
      .AddStrings(IDS_CAPI, "CAPI", "CAPI", "CAPI")
      .AddStrings(IDS_CARD, "Karte", "Card", "Carte")
      .AddStrings(IDS_SETTINGS, "Einstellungen", "Settings", "Paramètres")
      .AddStrings(IDS_LABEL_CONTROLLER, "Contr./COM", "Contr./COM", "Contr./COM")
      .AddStrings(IDS_LABEL_MASK, "Maske", "Mask", "Masque")
      .AddStrings(IDS_LABEL_BUFSIZE, "Puffergröße", "BufferSize", "Taille tampon")
      .AddStrings(IDS_LABEL_FILENAME, "Dateiname", "Filename", "Fichier")
      .AddStrings(IDS_LOGFILE, "Logdatei...", "Logfile...", "Journal...")
      .AddStrings(IDS_STOP_ALL, "Alle stoppen", "Stop all", "Tout arrêter")
      .AddStrings(IDS_VALUES, "Werte...", "Values...", "Valeurs...")
      .AddStrings(IDS_FINISH, "Beenden", "Finish", "Terminer")
      .AddStrings(IDS_LOG_FILE, "Log-Datei", "Log-File", "Fichier journal")
      .AddStrings(IDS_CANCEL, "Abbrechen", "Cancel", "Annuler")
      .AddStrings(IDS_BITMASK_GROUP, "Bitmaske für Trace-Einstellungen", "Bitmask for Trace Settings",
                  "Masque de bits pour les paramètres de trace")
      .AddStrings(IDS_BITMASK, "Bitmaske", "Bitmask", "Masque de bits")
      .AddStrings(IDS_DLL_GROUP, "Trace-Einstellungen für CAPI2032.DLL", "Trace settings for CAPI2032.DLL",
                  "Paramètres de trace pour CAPI2032.DLL")
      .AddStrings(IDS_DLL_SET, "Setzen", "Set", "Appliquer")
      .AddStrings(IDS_DEFAULT, "Standard", "Default", "Défaut")
      .AddStrings(IDS_ACCESS_DENIED,
                  "Zugriff verweigert: Nur ein Administrator darf Traces schalten und Trace-Puffer lesen.",
                  "Access denied: only an administrator may switch traces and read trace buffers.",
                  "Accès refusé : seul un administrateur peut activer les traces et lire leurs tampons.");
}

mfc::DialogTemplate Dialog(int id, int cx, int cy, DWORD style = mfc::kModalDialogStyle) {
  mfc::DialogTemplate d;
  d.id = id;
  d.caption = "Zelvanour Trace";
  d.style = style;
  d.cx = cx;
  d.cy = cy;
  return d;
}

mfc::DialogTemplate MainDialog() {
  // The minimize box lets the window become an icon, the state in which CZTraceDlg::OnPaint()
  // draws by itself.
  mfc::DialogTemplate d = Dialog(IDD_ZTRACE_DIALOG, 312, 206, mfc::kModalDialogStyle | WS_MINIMIZEBOX);
  // WS_GROUP on NDIS opens the radio group and on Start opens the next, so the four radio buttons
  // belong together. Read, Stop and Stop all begin grey, as UpdateButtons() leaves them while no
  // trace is started. Finish carries IDOK, so a click on it reaches OnOK().
  d.Add(mfc::GroupBox("Driver/Card", IDC_GROUP_DRIVER, 7, 7, 70, 78))
      .Add(mfc::RadioButton("NDIS", IDC_NDIS, 14, 20, 50, 10, WS_GROUP | WS_TABSTOP))
      .Add(mfc::RadioButton("COM", IDC_COM, 14, 35, 50, 10))
      .Add(mfc::RadioButton("CAPI", IDC_CAPI, 14, 50, 50, 10))
      .Add(mfc::RadioButton("Card", IDC_CARD, 14, 65, 50, 10))
      .Add(mfc::GroupBox("Command", IDC_GROUP_COMMAND, 84, 7, 70, 78))
      .Add(mfc::PushButton("Start", IDC_START, 91, 18, 56, 14, WS_TABSTOP | WS_GROUP))
      .Add(mfc::PushButton("Read", IDC_READ, 91, 34, 56, 14).Disabled())
      .Add(mfc::PushButton("Mask", IDC_SETMASK, 91, 50, 56, 14))
      .Add(mfc::PushButton("Stop", IDC_STOP, 91, 66, 56, 14).Disabled())
      .Add(mfc::PushButton("Default", IDC_DEFAULT, 162, 11, 60, 14))
      .Add(mfc::PushButton("Logfile...", IDC_LOGFILE, 162, 29, 60, 14))
      .Add(mfc::PushButton("Stop all", IDC_STOP_ALL, 162, 47, 60, 14).Disabled())
      .Add(mfc::DefPushButton("Finish", IDOK, 245, 11, 60, 14))
      .Add(mfc::GroupBox("Settings", IDC_GROUP_SETTINGS, 7, 90, 298, 74))
      .Add(mfc::LText("Contr./COM", IDC_LABEL_CONTROLLER, 14, 104, 50, 8))
      .Add(mfc::EditText(IDC_CONTROLLER, 68, 102, 40, 12))
      .Add(mfc::LText("Mask", IDC_LABEL_MASK, 116, 104, 30, 8))
      .Add(mfc::EditText(IDC_MASK, 148, 102, 50, 12))
      .Add(mfc::PushButton("Values...", IDC_VALUES, 204, 101, 50, 14))
      .Add(mfc::LText("BufferSize", IDC_LABEL_BUFSIZE, 14, 122, 50, 8))
      .Add(mfc::EditText(IDC_BUFSIZE, 68, 120, 70, 12))
      .Add(mfc::LText("Filename", IDC_LABEL_FILENAME, 14, 140, 50, 8))
      .Add(mfc::EditText(IDC_FILENAME, 68, 138, 206, 12))
      .Add(mfc::PushButton("...", IDC_BROWSE, 280, 137, 18, 14))
      .Add(mfc::GroupBox("Trace settings for CAPI2032.DLL", IDC_GROUP_DLL, 7, 168, 298, 32))
      .Add(mfc::LText("Mask", IDC_LABEL_DLL_MASK, 14, 182, 30, 8))
      .Add(mfc::EditText(IDC_DLL_MASK, 48, 180, 60, 12))
      .Add(mfc::PushButton("Set", IDC_DLL_SET, 116, 179, 50, 14));
  return d;
}

mfc::DialogTemplate MaskDialog() {
  mfc::DialogTemplate d = Dialog(IDD_MASK, 330, 190);
  d.Add(mfc::GroupBox("Bitmask for Trace Settings", IDC_GROUP_BITMASK, 7, 7, 316, 150));
  for (int bit = 0; bit < 32; ++bit) {
    // Bits 0 to 15 fill the left column and 16 to 31 the right one. Bit 20 gives column 1 and row
    // 4, so its box stands at x 14 + 156 = 170 and y 18 + 32 = 50. The lowest row ends at 18 + 120
    // + 8 = 146, inside the group box, which ends at 157.
    int column = bit / 16, row = bit % 16;
    auto box = mfc::CheckBox(kBitLabels[bit], IDC_BIT0 + bit, 14 + column * 156, 18 + row * 8, 150, 8);
    if (BitDisabled(bit)) box.Disabled();
    d.Add(box);
  }
  d.Add(mfc::LText("Bitmask", IDC_LABEL_BITMASK, 14, 168, 40, 8))
      .Add(mfc::EditText(IDC_BITMASK, 58, 166, 60, 12))
      .Add(mfc::DefPushButton("OK", IDOK, 200, 166, 56, 14))
      .Add(mfc::PushButton("Cancel", IDCANCEL, 264, 166, 56, 14));
  return d;
}

mfc::DialogTemplate LogDialog() {
  mfc::DialogTemplate d = Dialog(IDD_LOGFILE, 320, 220);
  // The text can be scrolled and copied but not edited. The only button is the default one and has
  // IDCANCEL, so Enter and Escape both lead to the cancel handler.
  d.Add(mfc::GroupBox("Log-File", IDC_GROUP_LOG, 7, 7, 306, 184))
      .Add(mfc::EditText(IDC_LOG_TEXT, 14, 18, 292, 166,
                         ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_TABSTOP))
      .Add(mfc::DefPushButton("Cancel", IDCANCEL, 257, 198, 56, 14));
  return d;
}

mfc::DialogTemplate AboutDialog() {
  mfc::DialogTemplate d = Dialog(IDD_ABOUTBOX, 230, 70);
  // The three text lines are empty here but have ids of their own, so that they can be filled at
  // run time; the icon needs none and takes IDC_STATIC.
  d.Add(mfc::Icon(IDR_MAINFRAME, IDC_STATIC, 11, 17))
      .Add(mfc::LText("", IDC_ABOUT_VERSION, 40, 10, 180, 8))
      .Add(mfc::LText("", IDC_ABOUT_LEGAL, 40, 25, 180, 8))
      .Add(mfc::LText("", IDC_ABOUT_COMMENTS, 40, 36, 180, 8))
      .Add(mfc::DefPushButton("OK", IDOK, 172, 50, 50, 14, WS_GROUP | WS_TABSTOP));
  return d;
}

}  // namespace

void AddTraceResources(mfc::ResourceTable& table) {
  AddStrings(table);
  table.AddDialog(MainDialog()).AddDialog(MaskDialog()).AddDialog(LogDialog()).AddDialog(AboutDialog());
  table.AddIcon(IDR_MAINFRAME, "Zelvanour Trace");
}
