/*
 * Makes status-bar failures undoable: ShowFailure saves the two fields it overwrites in one static
 * record, and ClearFailure puts them back only while both fields still show that exact failure.
 * The two switches turn load and save error codes into French reasons, with a catch-all for any
 * other code.
 */
#include "crop/messages.h"

#include "common/numbers.h"
#include "platform/gui/gui.h"

namespace vad {

namespace {

struct CoveredStatus {
  bool shown = false;
  std::string first, second;   // what the failure covered
  std::string title, reason;   // the failure shown
};

CoveredStatus& Covered() {
  static CoveredStatus c;
  return c;
}

bool FailureStillShown(const CoveredStatus& c) {
  // The texts are compared, so any other write over the failure cancels the restore.
  return c.shown && gui::StatusText(kStatusFirst) == c.title && gui::StatusText(kStatusSecond) == c.reason;
}

}  // namespace

void ShowFailure(const std::string& title, const std::string& reason) {
  CoveredStatus& c = Covered();
  // A second failure while the first still shows keeps the texts the first covered; otherwise the
  // fields as they are now become what is restored later.
  if (!FailureStillShown(c)) c = {true, gui::StatusText(kStatusFirst), gui::StatusText(kStatusSecond), {}, {}};
  c.title = title;
  c.reason = reason;
  gui::SetStatusText(kStatusFirst, title);
  gui::SetStatusText(kStatusSecond, reason);
}

void ClearFailure() {
  CoveredStatus& c = Covered();
  if (FailureStillShown(c)) {
    gui::SetStatusText(kStatusFirst, c.first);
    gui::SetStatusText(kStatusSecond, c.second);
  }
  // Reset even when nothing was restored, so the next failure captures fresh texts.
  c = {};
}

std::string LoadFailureText(vimg::Error why) {
  switch (why) {
    case vimg::Error::NotFound: return "fichier introuvable";
    case vimg::Error::ReadDenied: return "lecture interdite";
    case vimg::Error::IsFolder: return "c'est un dossier";
    case vimg::Error::UnknownFormat: return "ce n'est pas une image";
    case vimg::Error::Unsupported: return "format non reconnu";
    case vimg::Error::Malformed: return "image endommagée";
    case vimg::Error::TooLarge:
    case vimg::Error::NoMemory: return "image trop grande pour la mémoire";
    default: return "lecture impossible";
  }
}

std::string SaveFailureText(vimg::Error why) {
  switch (why) {
    case vimg::Error::FolderMissing:
    case vimg::Error::NotFound: return "dossier introuvable";
    case vimg::Error::WriteDenied: return "écriture interdite dans ce dossier";
    case vimg::Error::ReadOnlyTarget: return "fichier en lecture seule";
    case vimg::Error::FolderRefusesNewFiles: return "le dossier refuse les nouveaux fichiers";
    case vimg::Error::IsFolder: return "c'est un dossier";
    case vimg::Error::DiskFull: return "disque plein";
    case vimg::Error::TooLarge:
    case vimg::Error::NoMemory: return "mémoire insuffisante";
    default: return "écriture impossible";
  }
}

}  // namespace vad
