// The status line and progress bar that the trim and export windows show under their work: the
// line starts as "Reading the recording…", the bar counts to 1000 and is hidden until work runs.
#pragma once

class QLabel;
class QProgressBar;
class QWidget;

void MakeWorkStatus(QWidget* parent, QLabel*& status, QProgressBar*& progress);
