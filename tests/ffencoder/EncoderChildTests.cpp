// Recordings in a process of their own: what a killed recording leaves, and a write failure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "EncoderFixture.h"
#include "FFEncoder.h"
#include "RecordingTexts.h"
#include "TestMedia.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- recordings in a process of their own

struct TChild {
    pid_t pid = -1;
    int out = -1;
};

TChild spawnRecorder(const std::string& path, long long limit, std::string output = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string limitText = std::to_string(limit);
    char* argv[] = {
        self.data(),      const_cast<char*>("--child-record"),      const_cast<char*>(path.c_str()),
        limitText.data(), output.empty() ? nullptr : output.data(), nullptr};
    TChild child;
    if (posix_spawn(&child.pid, self.c_str(), &fa, nullptr, argv, environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The duration (us) of the first progress line "PROGRESS <frames> <duration_us>" of the child
// that reaches atLeastUs; -1 when none does within timeoutS or the child ends.
int64_t waitForProgress(int fd, int64_t atLeastUs, int timeoutS) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return -1;
        text.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = text.find('\n')) != std::string::npos;) {
            long long frames = 0, us = 0;
            if (std::sscanf(text.substr(0, eol).c_str(), "PROGRESS %lld %lld", &frames, &us) == 2 &&
                us >= atLeastUs)
                return us;
            text.erase(0, eol + 1);
        }
    }
    return -1;
}

// Killed once it has reported six seconds written, however long that took: fragments (or
// clusters) of at most a second reach the file although key frames come ten seconds apart.
TEST_F(EncoderFixture, AKilledRecordingPlaysUpToAboutItsLastSecond) {
    for (const TFormatCase& f : kFormats) {
        if (f.format == kHardwareFormat)
            continue; // the same as the software H.264 here
        SCOPED_TRACE(f.name);
        const std::string path = Path(std::string("killed") + f.extension);
        TChild child = spawnRecorder(path, 0, RecordingOutput(f.format));
        ASSERT_GT(child.pid, 0);
        const int64_t reportedUs = waitForProgress(child.out, 6000000, 120);
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        const std::string out = readAll(child.out);
        ASSERT_GE(reportedUs, 6000000) << "the recording did not get going: " << out;
        ASSERT_TRUE(WIFSIGNALED(status));
        const TMediaInfo m = ReadMedia(path);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.videoCodec, f.codec);
        const double reportedS = reportedUs / 1e6;
        std::printf("%s killed after %.2f s reported: %.2f s of picture, %.2f s of sound\n", f.name,
                    reportedS, m.lastVideoEndS, m.audioEndS);
        EXPECT_GE(m.lastVideoEndS, reportedS - 1.5);
        EXPECT_GE(m.frames, (reportedS - 1.5) * 15);
        // The sound comes in device buffers of 0.37 s.
        EXPECT_GE(m.audioEndS, reportedS - 1.9);
    }
}

TEST_F(EncoderFixture, AWriteFailureEndsTheTaskOnceAndKeepsAPlayableFile) {
    const std::string path = Path("full.mp4");
    TChild child = spawnRecorder(path, 300 * 1024);
    ASSERT_GT(child.pid, 0);
    // 1000 kbit/s reach the limit after about 2.5 s; the child ends by itself.
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == 299) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            FAIL() << "the recording did not end at the file-size limit";
        }
    }
    const std::string out = readAll(child.out);
    EXPECT_TRUE(WIFEXITED(status));
    std::size_t failures = 0;
    for (std::size_t at = 0; (at = out.find("END 0 0 1 ", at)) != std::string::npos; ++at)
        ++failures;
    EXPECT_EQ(failures, 1u) << out;
    EXPECT_NE(out.find("Cannot write to"), std::string::npos) << out;
    EXPECT_NE(out.find("END -1 1 0"), std::string::npos) << out;
    const TMediaInfo m = ReadMedia(path);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_GT(m.frames, 15);
    EXPECT_LE(fs::file_size(path), 300u * 1024);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".remux"), std::string::npos)
            << "no temporary file is left";
}

} // namespace
