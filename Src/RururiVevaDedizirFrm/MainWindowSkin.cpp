// The main window's skinned surface: the background bitmap, the nine images that act as buttons
// (their pictures on press and release, their names and roles for the keyboard and screen
// readers), and where each sits.
#include "RururiVevaDedizirFrm.h"

#include "SkinImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

void TfrmRururiVevaDedizir::WireImage(TSkinImage* image, std::function<QString()> downPicture,
                                      std::function<QString()> upPicture,
                                      void (TfrmRururiVevaDedizir::*action)()) {
    connect(image, &TSkinImage::mouseDown, this,
            [image, downPicture](Qt::MouseButton) { image->setPicture(downPicture()); });
    connect(image, &TSkinImage::clicked, this, [this, action] { (this->*action)(); });
    connect(image, &TSkinImage::mouseUp, this,
            [image, upPicture](Qt::MouseButton) { image->setPicture(upPicture()); });
}

void TfrmRururiVevaDedizir::ApplySkin() {
    // The plain controls, including those of the recording controller and the log, are hidden;
    // their handlers and enabled states still drive the recording.
    const QList<QWidget*> plain = {btnStart,    btnStop,     btnPause,       btnResume,
                                   ButtOptions, ButtAbout,   ButtOpenFolder, ButtMarkWindow,
                                   CBoxTop,     cboLogLevel, mmoLog};
    for (QWidget* w : plain) {
        if (w)
            w->hide();
    }

    Infotext->setGeometry(10, 35, 320, 21);
    Infotext->setFrame(false);
    Infotext->setFocusPolicy(Qt::NoFocus);
    Infotext->setContextMenuPolicy(Qt::NoContextMenu);
    Infotext->setAlignment(Qt::AlignCenter);
    QPalette infoPalette = Infotext->palette();
    infoPalette.setColor(QPalette::Base, Qt::white);
    infoPalette.setColor(QPalette::Text, QColor(0x1d, 0x2a, 0x3b));
    Infotext->setPalette(infoPalette);

    BackgroundImage->show();
    BackgroundImage->setGeometry(0, 0, 340, 200);
    BackgroundImage->setPicture("MainWin");
    BackgroundImage->lower();

    struct Place {
        TSkinImage* image;
        QRect rect;
        const char* picture;
        const char* hint;
    };
    const Place places[] = {
        {TopImage, {275, 2, 14, 14}, "TopButton_1", "Always on top"},
        {HelpImage, {291, 2, 14, 14}, "HelpButton_1", "Help"},
        {MinImage, {308, 2, 14, 14}, "MinButton_1", "Minimize"},
        {CloseImage, {324, 2, 14, 14}, "CloseButton_1", "Close"},
        {MarkWindowImage, {25, 115, 140, 17}, "MarkWindow_1", nullptr},
        {ReadyRecordImage, {1, 158, 83, 41}, "ReadyRecord_1", "Record"},
        {PlayImage, {86, 158, 83, 41}, "Play_1", "Play"},
        {OpenFolderImage, {171, 158, 83, 41}, "OpenFolder_1", "Open Containing Folder"},
        {OptionsImage, {257, 158, 83, 41}, "Options_1", "Options"},
    };
    for (const Place& p : places) {
        p.image->show();
        p.image->setGeometry(p.rect);
        p.image->setPicture(p.picture);
        if (p.hint)
            p.image->setToolTip(p.hint);
        p.image->raise();
    }
    Infotext->raise();
    MakeImageButtons();

    // White on the dark panel; as wide as the panel, so that any status text fits.
    for (const auto& [label, top] : {std::pair{lblStatus, 73}, std::pair{TimeLabel, 95}}) {
        if (!label)
            continue;
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 255, 255));
        label->setPalette(pal);
        label->setAutoFillBackground(false);
        label->setGeometry(26, top, 296, std::max(15, label->fontMetrics().height()));
        label->show();
        label->raise();
    }
}

void TfrmRururiVevaDedizir::MakeImageButtons() {
    // For the keyboard and screen readers: each image is a button named after what it does, in
    // the Tab order Record, Play, Folder, Options, Mark, then the title bar's four.
    struct Button {
        TSkinImage* image;
        const char* name;
        QAccessible::Role role;
        bool checkable;
    };
    const Button buttons[] = {
        {ReadyRecordImage, "Record", QAccessible::Button, false},
        {PlayImage, "Play", QAccessible::Button, false},
        {OpenFolderImage, "Open Containing Folder", QAccessible::Button, false},
        {OptionsImage, "Options", QAccessible::Button, false},
        {MarkWindowImage, "Mark Video Window", QAccessible::CheckBox, true},
        {TopImage, "Always on top", QAccessible::Button, true},
        {HelpImage, "Help", QAccessible::Button, false},
        {MinImage, "Minimize", QAccessible::Button, false},
        {CloseImage, "Close", QAccessible::Button, false},
    };
    TSkinImage* previous = nullptr;
    for (const Button& b : buttons) {
        b.image->SetButton(b.role, b.checkable);
        b.image->setAccessibleName(b.name);
        if (previous)
            setTabOrder(previous, b.image);
        previous = b.image;
    }
    HelpImage->setAccessibleDescription("Opens the menu: Show recordings, Help, Check for "
                                        "updates, About");
    ReadyRecordImage->setAccessibleDescription("Ready");
    Infotext->setAccessibleName("Capture area");
    lblStatus->setAccessibleDescription("Frame number");
    TimeLabel->setAccessibleDescription("Size and time of the recording");

    // Names and states follow the pictures, so that they always say what a press does now.
    connect(ReadyRecordImage, &TSkinImage::pictureChanged, this, [this](const QString& picture) {
        ReadyRecordImage->setAccessibleName(
            picture.startsWith("Recording", Qt::CaseInsensitive) ? "Stop" : "Record");
    });
    connect(TopImage, &TSkinImage::pictureChanged, this, [this](const QString& picture) {
        TopImage->SetChecked(picture.startsWith("TopOK", Qt::CaseInsensitive));
    });
    connect(MarkWindowImage, &TSkinImage::pictureChanged, this, [this](const QString& picture) {
        MarkWindowImage->SetChecked(picture.compare("MarkWindow_2", Qt::CaseInsensitive) == 0);
    });
}
