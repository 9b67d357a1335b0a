// The information commands of the "A propos ?" menu.
#pragma once

#include <string>

namespace vad {

void ShowHelp();     // "Aide": the help text in a message box, window hidden meanwhile
void ShowAbout();    // "A Propos": the about text, likewise
void OpenWebPage();  // "Don": the maker's web address in the browser

// The texts: lines joined by '\n', none after the last.
std::string HelpText();
std::string AboutText(const std::string& webAddress);

}  // namespace vad
