// Registers the fake capture device before a suite's first test:
//   const auto* const kFakeInput = ::testing::AddGlobalTestEnvironment(new TFakeInputSetUp);
#pragma once

#include <gtest/gtest.h>

#include "TestMedia.h"

class TFakeInputSetUp : public ::testing::Environment {
public:
    void SetUp() override { RegisterFakeInput(); }
};
