// The main() of the gtest suites that need a Qt application. Which application it makes is
// chosen by the library the suite links (see CMakeLists.txt here):
//   kvc_test_main_core              QCoreApplication
//   kvc_test_main_gui_offscreen     QGuiApplication on the offscreen platform (fonts, images)
//   kvc_test_main_widgets_offscreen QApplication on the offscreen platform
//   kvc_test_main_widgets           QApplication on the platform of the environment
// A suite that needs set-up once the application exists registers a gtest global environment.
#include <gtest/gtest.h>

#if KVC_TEST_APP == 0
#include <QCoreApplication>
using TTestApp = QCoreApplication;
#elif KVC_TEST_APP == 1
#include <QGuiApplication>
using TTestApp = QGuiApplication;
#else
#include <QApplication>
using TTestApp = QApplication;
#endif

int main(int argc, char** argv) {
#if KVC_TEST_OFFSCREEN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TTestApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
