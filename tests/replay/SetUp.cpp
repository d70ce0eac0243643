#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestMedia.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RegisterFakeInput();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
