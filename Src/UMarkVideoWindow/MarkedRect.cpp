#include "MarkedRect.h"

#include "RururiVevaDedizirFrm.h"
#include "SkinImage.h"
#include "UPublic.h"

#include <QLineEdit>

namespace {

void SetInfotext(const QString& text) {
    if (frmRururiVevaDedizir && frmRururiVevaDedizir->Infotext)
        frmRururiVevaDedizir->Infotext->setText(text);
}

} // namespace

QString MarkedRectText(int32_t top, int32_t left, int32_t width, int32_t height) {
    return QString("%1,%2,%3,%4").arg(top).arg(left).arg(width).arg(height);
}

void WriteMarkedRect(const QRect& rect) {
    RecorderOptions.RecTop = rect.x();
    RecorderOptions.RecLeft = rect.y();
    RecorderOptions.RecWidth = rect.width();
    RecorderOptions.RecHeight = rect.height();
    SetInfotext(MarkedRectText(RecorderOptions.RecTop, RecorderOptions.RecLeft,
                               RecorderOptions.RecWidth, RecorderOptions.RecHeight));
}

void TMarkedRectSnapshot::Take() {
    m_Top = RecorderOptions.RecTop;
    m_Left = RecorderOptions.RecLeft;
    m_Width = RecorderOptions.RecWidth;
    m_Height = RecorderOptions.RecHeight;
    m_Infotext = frmRururiVevaDedizir && frmRururiVevaDedizir->Infotext
                     ? frmRururiVevaDedizir->Infotext->text()
                     : QString();
}

void TMarkedRectSnapshot::Restore() const {
    RecorderOptions.RecTop = m_Top;
    RecorderOptions.RecLeft = m_Left;
    RecorderOptions.RecWidth = m_Width;
    RecorderOptions.RecHeight = m_Height;
    SetInfotext(m_Infotext);
}

void MarkingEnded() {
    MarkWindowShown = false;
    if (frmRururiVevaDedizir && frmRururiVevaDedizir->MarkWindowImage)
        frmRururiVevaDedizir->MarkWindowImage->setPicture("MarkWindow_1");
}
