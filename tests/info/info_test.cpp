/*
 * Checks the help and about texts line by line against expected tables, including their line
 * counts, blank-line positions and lack of a trailing newline or carriage return. Then, on a
 * started program, it checks three things: each box hides the main window while it is asked, and
 * then restores it at the same geometry with the status text unchanged; the donate command opens
 * exactly one address; and it shows no message.
 */
#include <gtest/gtest.h>

#include <QRect>
#include <QWidget>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "info/info.h"

namespace {

// Splits on '\n' only and always returns at least one element, so "a\nb" gives {"a", "b"}, ""
// gives {""}, and a trailing newline adds an empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// Adjacent literals end a hex escape where the next character is itself a hex digit, which would
// otherwise be read into the escape.
const std::vector<std::string> kHelpLines = {
    " VADRELLE - Explications",
    "",
    " 1 - Cliquez sur le bouton 'Charger une image' ",
    " 2 - Dessinez votre cadre de s\xC3\xA9lection d'un point haut gauche vers",
    " bas droit",
    " 3 - Si la s\xC3\xA9lection vous convient, cliquez sur 'Sauvez la s\xC3\xA9lection'",
    "",
    "FAQ",
    "- J'ai loup\xC3\xA9 ma s\xC3\xA9lection ! Comment effacer le cadre ?",
    "> Un clique droit suffit pour effacer la s\xC3\xA9lection.",
    "",
    "- Il est \xC3\xA9" "crit 'Cadre s\xC3\xA9lectionn\xC3\xA9 (pas d'aper\xC3\xA7u)' apr\xC3\xA9s une s\xC3\xA9lection, que faire ?",
    "> Cela signifie que l'aper\xC3\xA7u est plus grand que la fen\xC3\xAAtre de Vadrelle,",
    "Cela n'emp\xC3\xAA" "che pas la sauvegarde de la s\xC3\xA9lection qui \xC3\xA0 bien \xC3\xA9t\xC3\xA9 prise en compte.",
};

// The address is spliced into the third line, so an empty address still leaves that line as " > ".
std::vector<std::string> AboutLines(const std::string& address) {
  return {
      "A propos de VADRELLE ?",
      " > Auteur : Pellorin ",
      " > " + address,
      "",
      "Vadrelle est un logiciel de recadrage d'images.",
      "Il permet de recadrer une image simplement et de la sauver au format JPG ou PNG (JPG par d\xC3\xA9" "faut)",
      "",
      "Ce logiciel est gratuit et ne contient pas de toolbar et autres logiciels espions.",
      "Si vous utilisez ce logiciel et que vous le trouvez utile, vous pouvez faire une bonne action :",
      "- Faire un Don (paiement s\xC3\xA9" "curis\xC3\xA9 via PayPal) ",
      "",
      "En faisant un don, m\xC3\xAAme petit, vous encouragez le d\xC3\xA9veloppement et entretenez la gratuit\xC3\xA9 "
      "de mes cr\xC3\xA9" "ations.",
      "Pour faire un don, cliquez simplement dans le menu 'Don', vous serez redirigez vers le site ou vous "
      "trouvez le bouton Paypal.",
      "",
      " Merci de votre soutien.",
  };
}

TEST(InformationTexts, HelpLineByLine) {
  const std::string text = vad::HelpText();
  EXPECT_EQ(Lines(text), kHelpLines);
  // A trailing newline already fails through the extra empty element from Lines; this names that
  // case directly.
  EXPECT_NE(text.back(), '\n');
  // A "\r\n" separator would leave '\r' at the end of each split line, so carriage returns are
  // ruled out outright.
  EXPECT_EQ(text.find("\r"), std::string::npos);
}

TEST(InformationTexts, AboutLineByLineWithTheAddress) {
  // The empty address is included so the third line is checked with nothing after " > ".
  for (const std::string address : {"https://www.example.org", "http://ostrel.test", ""}) {
    const std::string text = vad::AboutText(address);
    EXPECT_EQ(Lines(text), AboutLines(address)) << address;
    EXPECT_NE(text.back(), '\n') << address;
  }
}

TEST(InformationTexts, LineCountsAndEmptyLines) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t lines;
    std::vector<std::size_t> empty;  // 1-based
  } const cases[] = {
      {"help", vad::HelpText(), 14, {2, 7, 11}},
      {"about", vad::AboutText("https://www.example.org"), 15, {4, 7, 11, 14}},
  };
  // Help gives 14 lines, with blanks at 2, 7 and 11, matching the size of kHelpLines; about gives
  // 15, since the two concatenated literals each form a single line.
  for (const auto& c : cases) {
    const auto lines = Lines(c.text);
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    std::vector<std::size_t> empty;
    // i + 1 turns the index into the 1-based positions listed in each case.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].empty()) empty.push_back(i + 1);
    EXPECT_EQ(empty, c.empty) << c.name;
  }
}

using vadtest::MainWindow;
using vadtest::StartedProgram;

TEST_F(StartedProgram, BoxesHideTheWindowAndBringItBackInPlace) {
  struct Case {
    const char* name;
    void (*command)();
    std::string title, text;
  } const cases[] = {
      {"help", vad::ShowHelp, "Aide", vad::HelpText()},
      {"about", vad::ShowAbout, "A propos de Vadrelle", vad::AboutText(EXPECTED_WEB_ADDRESS)},
  };
  for (const auto& c : cases) {
    QWidget* w = MainWindow();
    ASSERT_NE(w, nullptr);
    const QRect before = w->geometry();
    bool visibleDuring = true;
    std::string title, text;
    // This replaces the fixture's recorder so the window's visibility is read at the moment the
    // box is asked. visibleDuring starts true, so a command that never asks for a box fails the
    // check below.
    gui::SetMessageRequester([&](const std::string& t, const std::string& x) {
      visibleDuring = w->isVisible();
      title = t;
      text = x;
    });
    c.command();
    EXPECT_FALSE(visibleDuring) << c.name;
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_TRUE(w->isVisible()) << c.name;
    EXPECT_EQ(w->geometry(), before) << c.name;
    EXPECT_EQ(gui::StatusText(0), "Bienvenue !") << c.name;
  }
}

// The URL arrives through the fixture's openUrl hook, so exactly one recorded call and no recorded
// message show that only the page was opened.
TEST_F(StartedProgram, DonOpensTheAddressAndLeavesTheWindow) {
  QWidget* w = MainWindow();
  const QRect before = w->geometry();
  vad::OpenWebPage();
  ASSERT_EQ(calls.urls.size(), 1u);
  EXPECT_EQ(calls.urls[0], EXPECTED_WEB_ADDRESS);
  EXPECT_TRUE(calls.messages.empty());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), before);
}

}  // namespace
