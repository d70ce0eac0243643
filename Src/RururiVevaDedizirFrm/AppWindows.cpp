#include "AppWindows.h"

#include "DisplaySession.h"
#include "MarkVideoOverlay.h"
#include "RururiVevaDedizirFrm.h"
#include "UAboutWin.h"
#include "UMarkVideoWindow.h"
#include "UOptionsWin.h"
#include "USavedRecordingsWin.h"

namespace {

// Deletes the window a global names and clears the global.
template <typename T> void drop(T*& window) {
    delete window;
    window = nullptr;
}

} // namespace

TAppWindows::TAppWindows() {
    frmRururiVevaDedizir = new TfrmRururiVevaDedizir;
    MarkVideoWindow = new TMarkVideoWindow;
    // Where windows cannot be placed, the rectangle is marked on a full-screen overlay.
    if (DisplaySession() == TDisplaySession::Wayland)
        MarkVideoOverlay = new TMarkVideoOverlay;
    OptionsWin = new TOptionsWin;
    AboutWin = new TAboutWin;
    SavedRecordingsWin = new TSavedRecordingsWin;
}

TAppWindows::~TAppWindows() {
    drop(SavedRecordingsWin);
    drop(AboutWin);
    drop(OptionsWin);
    drop(MarkVideoOverlay);
    drop(MarkVideoWindow);
    drop(frmRururiVevaDedizir);
}
