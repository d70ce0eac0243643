// The main window's stay-on-top: the Top image and check box, the window system's flag, and the
// bracket that lets a modal dialog come above the window while it is open.
#include "RururiVevaDedizirFrm.h"

#include "DisplaySession.h"
#include "SkinImage.h"
#include "UPublic.h"

#include <QCheckBox>
#include <QDialog>
#include <QWindow>

void TfrmRururiVevaDedizir::SetTopMost(bool on) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* handle = windowHandle()) {
        // Changed on the existing window: QWidget::setWindowFlags would hide and remap it.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

bool TfrmRururiVevaDedizir::IsTopMost() const {
    if (const QWindow* handle = windowHandle())
        return handle->flags().testFlag(Qt::WindowStaysOnTopHint);
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TfrmRururiVevaDedizir::RestoreStayOnTop() {
    SetTopMost(true);
    TopImage->setPicture("TopOKButton_2");
}

int TfrmRururiVevaDedizir::ShowModalWithStayOnTopBracket(QDialog* dialog) {
    if (!dialog)
        return 0;
    // A top-most main window would cover its own dialog.
    if (StayOnTop) {
        SetTopMost(false);
        TopImage->setPicture("TopButton_1");
    }
    const int result = dialog->exec();
    if (StayOnTop)
        RestoreStayOnTop();
    return result;
}

void TfrmRururiVevaDedizir::NoteStayOnTopRequest(bool on) {
    if (!on || FStayOnTopNoted || DisplaySession() != TDisplaySession::Wayland)
        return;
    FStayOnTopNoted = true;
    AddLogLine("Stay on top: this desktop (Wayland) may ignore a request to keep the window above "
               "other windows.");
}

void TfrmRururiVevaDedizir::TopImageClick() {
    StayOnTop = !StayOnTop;
    SetTopMost(StayOnTop);
    NoteStayOnTopRequest(StayOnTop);
}

void TfrmRururiVevaDedizir::CBoxTopClick() {
    SetTopMost(CBoxTop->isChecked());
    NoteStayOnTopRequest(CBoxTop->isChecked());
}
