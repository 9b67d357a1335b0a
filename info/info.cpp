/*
 * Builds the help and about texts as lines joined by newlines, and shows them in message boxes or
 * opens the web address. HelpText and AboutText only build strings. ShowHelp and ShowAbout pass
 * those strings to ShowBoxWithoutWindow, which hides the main window, shows the box, then shows
 * the window again. OpenWebPage and ShowAbout both take the address from WebAddress().
 */
#include "info/info.h"

#include <initializer_list>

#include "common/config.h"
#include "common/numbers.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"

namespace vad {
namespace {

// Puts '\n' only between lines: {"a", "", "b"} gives "a\n\nb", a single line comes back unchanged,
// and an empty list gives an empty string.
std::string JoinLines(std::initializer_list<std::string> lines) {
  std::string out;
  bool first = true;
  for (const std::string& line : lines) {
    // The flag puts the separator before every line but the first, so no newline follows the last
    // line.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

// The window is off screen while the box is up; the box's answer does not
// matter, the window always comes back.
void ShowBoxWithoutWindow(const std::string& title, const std::string& text) {
  gui::HideWindow(kMainWindow);
  gui::MessageRequester(title, text);
  gui::ShowWindow(kMainWindow);
}

}  // namespace

std::string HelpText() {
  // The spelling of these lines is the program's own; keep it.
  return JoinLines({
      " VADRELLE - Explications",
      "",
      " 1 - Cliquez sur le bouton 'Charger une image' ",
      " 2 - Dessinez votre cadre de sélection d'un point haut gauche vers",
      " bas droit",
      " 3 - Si la sélection vous convient, cliquez sur 'Sauvez la sélection'",
      "",
      "FAQ",
      "- J'ai loupé ma sélection ! Comment effacer le cadre ?",
      "> Un clique droit suffit pour effacer la sélection.",
      "",
      "- Il est écrit 'Cadre sélectionné (pas d'aperçu)' aprés une sélection, que faire ?",
      "> Cela signifie que l'aperçu est plus grand que la fenêtre de Vadrelle,",
      "Cela n'empêche pas la sauvegarde de la sélection qui à bien été prise en compte.",
  });
}

// The address is spliced into the third line after " > ", so the text can be checked in tests
// without the configured address.
std::string AboutText(const std::string& webAddress) {
  return JoinLines({
      "A propos de VADRELLE ?",
      " > Auteur : Pellorin ",
      " > " + webAddress,
      "",
      "Vadrelle est un logiciel de recadrage d'images.",
      "Il permet de recadrer une image simplement et de la sauver au format JPG ou PNG (JPG par défaut)",
      "",
      "Ce logiciel est gratuit et ne contient pas de toolbar et autres logiciels espions.",
      "Si vous utilisez ce logiciel et que vous le trouvez utile, vous pouvez faire une bonne action :",
      "- Faire un Don (paiement sécurisé via PayPal) ",
      "",
      "En faisant un don, même petit, vous encouragez le développement et entretenez la gratuité de mes "
      "créations.",
      "Pour faire un don, cliquez simplement dans le menu 'Don', vous serez redirigez vers le site ou vous "
      "trouvez le bouton Paypal.",
      "",
      " Merci de votre soutien.",
  });
}

void ShowHelp() { ShowBoxWithoutWindow("Aide", HelpText()); }

void ShowAbout() { ShowBoxWithoutWindow("A propos de Vadrelle", AboutText(WebAddress())); }

// The same WebAddress() as the about text, handed to the desktop's default handler.
void OpenWebPage() { desktop::OpenUrl(WebAddress()); }

}  // namespace vad
