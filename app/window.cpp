/*
 * Builds the main window and its gadgets in a fixed order: window and icon, menu, the two drawn
 * buttons, status bar, hidden image canvas, then drops and keys. If the window fails to open,
 * nothing else is built.
 */
#include "common/buttons.h"
#include "common/config.h"
#include "common/numbers.h"
#include "app/shell.h"
#include "common/state.h"
#include "assets/assets.h"
#include "platform/gui/gui.h"

namespace vad {

void OpenMainWindow(bool shown) {
  if (!gui::OpenWindow(kMainWindow, 430, 120, kTitle + g.versionSuffix, shown)) return;
  gui::SetWindowIcon(kMainWindow, assets::AppIcon());

  if (gui::CreateMenu(kMainWindow)) {
    gui::MenuTitle("Projet");
    gui::MenuItem(kMenuOpen, "Ouvrir une image", kSlotToolIcon, "Ctrl+O");
    gui::MenuBar();
    gui::MenuItem(kMenuQuit, "Quitter", kSlotToolIcon, "Ctrl+Q");
    gui::MenuTitle("A propos ?");
    gui::MenuItem(kMenuHelp, "Aide", kSlotHelpIcon, "F1");
    gui::MenuItem(kMenuAbout, "A Propos", kSlotHelpIcon);
    gui::MenuItem(kMenuDonate, "Don", kSlotDonateIcon);
  }

  const int bh = g.limits.buttonHeight;
  gui::CreateCanvas(kLoadButton, 1, 1, 430, bh);
  DrawButtonFace(kLoadButton, faces::kLoadLabel, faces::kBlack, faces::kGreen);
  // The save face sits right under the load face: with bh 39 it starts at y 40.
  gui::CreateCanvas(kSaveButton, 1, bh + 1, 430, bh);
  SetSaveButtonUsable(false);

  // Without a status bar the texts go nowhere, which is all right.
  if (gui::CreateStatusBar(kStatusBar, kMainWindow)) {
    gui::SetStatusText(kStatusFirst, "Bienvenue !");
    gui::SetStatusText(kStatusSecond, WebAddress());
  }

  // With bh 39 the canvas starts at y 80, below both buttons. On a 1080-pixel desktop with a
  // 40-pixel taskbar, maxWindowHeight is 990, so the canvas is 892 tall.
  gui::CreateCanvas(kImageCanvas, 1, 2 * bh + 2, g.limits.maxCanvasWidth, g.limits.maxWindowHeight - 2 * bh - 20);
  // Stays hidden until a picture is shown; OnImageCanvas ignores it while no source is loaded.
  gui::HideGadget(kImageCanvas, true);

  gui::EnableFileDrops(kMainWindow);
  // OnKey turns these into a save-button click and a canvas right-click.
  gui::AddKey(kMainWindow, kKeySave, "Ctrl+S");
  gui::AddKey(kMainWindow, kKeyClear, "Esc");
}

}  // namespace vad
