#include "windows/zelvisdn/model/ModelResources.h"

#include "windows/zelvisdn/model/ModelResource.h"

void AddModelResources(mfc::ResourceTable& t) {
  t.AddStrings(IDS_CAPTION, "Corvano", "Corvano", "Corvano");
  t.AddStrings(IDS_APPLET_INFO, "\xC4ndert die Einstellungen f\xFCr Zelvanour-Produkte",
               "Changes the settings for Zelvanour products", "Modifie les param\xE8tres des produits Zelvanour");
  t.AddStrings(IDS_DRIVER_NOT_STARTED,
               "Der ISDN-Treiber wurde nicht gestartet oder das USB-Ger\xE4t ist nicht angeschlossen.",
               "The ISDN driver was not started or the USB Device is not plugged in.",
               "Le pilote RNIS n'a pas \xE9t\xE9 d\xE9marr\xE9 ou le p\xE9riph\xE9rique USB n'est pas branch\xE9.");
  t.AddStrings(IDS_CONFIG_LOCKED,
               "Die \xC4nderungen der Adaptereinstellungen konnten nicht gespeichert werden,\nda mindestens eine "
               "Verbindung auf dem ISDN-Controller aktiv ist.",
               "The changes of the adapter settings could not be saved,\nbecause there is at least one active "
               "connection on the ISDN controller(s).",
               "Les modifications des param\xE8tres de l'adaptateur n'ont pas pu \xEAtre enregistr\xE9"
               "es,\ncar au moins une connexion est active sur le(s) contr\xF4leur(s) RNIS.");
  t.AddStrings(IDS_VINSHARE_REINSTALL,
               "Die gespeicherten Einstellungen sind fehlerhaft.\nBitte installieren Sie die VinShare Client "
               "Software neu.",
               "The saved setting are incorrect.\nPlease re-install the VinShare Client software.",
               "Les param\xE8tres enregistr\xE9s sont incorrects.\nVeuillez r\xE9installer le logiciel VinShare "
               "Client.");
  t.AddStrings(IDS_VINSHARE_CHOOSE_SERVER,
               "Die gespeicherten Einstellungen sind fehlerhaft.\nBitte w\xE4hlen Sie eine neue Serververbindung. ",
               "The saved setting are incorrect.\nPlease choose a new server connection. ",
               "Les param\xE8tres enregistr\xE9s sont incorrects.\nVeuillez choisir une nouvelle connexion au "
               "serveur. ");
  t.AddStrings(IDS_VINSHARE_TYPE_CHANGED,
               "Der Servertyp hat sich ge\xE4ndert.\nBitte konfigurieren Sie Ihre Einstellungen neu.",
               "The ServerType has changed.\nPlease reconfig your settings.",
               "Le type de serveur a chang\xE9.\nVeuillez reconfigurer vos param\xE8tres.");
  t.AddStrings(IDS_NO_REGISTRY_RIGHTS,
               "Sie haben keine Rechte, Werte der System-Registrierung zu \xE4ndern.\n\nDas Programm kann einige "
               "\xC4nderungen nicht speichern.",
               "You have no rights to change system registry values.\n\nThe program can not save several changes.",
               "Vous n'avez pas le droit de modifier les valeurs du registre syst\xE8me.\n\nLe programme ne peut "
               "pas enregistrer certaines modifications.");
  static const struct {
    unsigned code;
    const char* text;
  } kProtocols[] = {{0, "X.75"},       {1, "Fax/Modem"},  {2, "V.110"}, {3, "V.120"},      {4, "X.25"},
                    {5, "T-Online"},   {6, "128 kbit/s"}, {9, "SMS"},   {10, "AutoPort"},  {11, "Fax"},
                    {15, "UCP"},       {16, "TAP-analog"}, {17, "UCP-analog"}, {20, "TAP"}};
  for (const auto& p : kProtocols) t.AddStrings(IDS_COM_PROTOCOL_BASE + p.code, p.text, p.text, p.text);
}
