// The exit code of a test program that skips, shared by the window tests' and the Wayland tests'
// support headers.
#pragma once

// ctest reports this exit code as a skipped test.
constexpr int kSkipReturnCode = 77;
