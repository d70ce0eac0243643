#include "WorkStatus.h"

#include <QLabel>
#include <QProgressBar>

void MakeWorkStatus(QWidget* parent, QLabel*& status, QProgressBar*& progress) {
    status = new QLabel("Reading the recording…", parent);
    status->setObjectName("StatusText");
    status->setWordWrap(true);
    progress = new QProgressBar(parent);
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setVisible(false);
}
