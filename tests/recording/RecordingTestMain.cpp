// The start of the tests of whole recordings through the main window: on the private X display
// where there is one, the capture device's frame window as start-up registers it.
#include <gtest/gtest.h>

#include <QApplication>

#include "FrameForm.h"
#include "FrameWindowSeam.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As start-up does: the capture device shows its frame window.
    SetFrameWindowFactory(FrameFormFactory());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
