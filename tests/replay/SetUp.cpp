#include "FakeInputSetUp.h"

namespace {

const auto* const kFakeInput = ::testing::AddGlobalTestEnvironment(new TFakeInputSetUp);

} // namespace
