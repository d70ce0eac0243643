// A sound server that accepts connections and never answers: a Unix socket in a folder of its
// own, served by a thread that accepts every connection, reads and discards what the client
// sends, and counts the connections and the clients that hung up. PULSE_SERVER pointed at it
// (TPulseServerOverride) makes every PulseAudio client wait for an answer that never comes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TSilentSoundServer {
public:
    TSilentSoundServer() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvc-silent-XXXXXX";
        std::vector<char> dir(pattern.begin(), pattern.end());
        dir.push_back('\0');
        if (!mkdtemp(dir.data()))
            return;
        FDir = dir.data();
        FPath = FDir + "/native";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (FPath.size() >= sizeof(addr.sun_path))
            return;
        std::memcpy(addr.sun_path, FPath.c_str(), FPath.size() + 1);
        FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 ||
            listen(FListen, 16) < 0)
            return;
        FThread = std::thread([this] { serve(); });
    }
    ~TSilentSoundServer() {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        for (int fd : FClients)
            close(fd);
        if (FListen >= 0)
            close(FListen);
        if (!FPath.empty())
            unlink(FPath.c_str());
        if (!FDir.empty())
            rmdir(FDir.c_str());
    }
    TSilentSoundServer(const TSilentSoundServer&) = delete;
    TSilentSoundServer& operator=(const TSilentSoundServer&) = delete;

    bool ok() const { return FThread.joinable(); }
    std::string address() const { return "unix:" + FPath; }
    int accepted() const { return FAccepted.load(); }
    int hungUp() const { return FHungUp.load(); }

private:
    void serve() {
        while (!FStop.load()) {
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            for (int fd : FClients)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = fds.size(); i-- > 1;) {
                if (!fds[i].revents)
                    continue;
                char buf[4096];
                if (read(fds[i].fd, buf, sizeof(buf)) <= 0) {
                    close(fds[i].fd);
                    FClients.erase(FClients.begin() + std::ptrdiff_t(i - 1));
                    ++FHungUp;
                }
            }
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    FClients.push_back(fd);
                    ++FAccepted;
                }
            }
        }
    }

    std::string FDir, FPath;
    int FListen = -1;
    std::vector<int> FClients; // the serving thread's
    std::atomic<int> FAccepted{0};
    std::atomic<int> FHungUp{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Points PULSE_SERVER at `address` while it lives, then restores what was there. Set it while
// no other thread of the test reads the environment.
class TPulseServerOverride {
public:
    explicit TPulseServerOverride(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER"))
            FOld = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~TPulseServerOverride() {
        if (FOld)
            setenv("PULSE_SERVER", FOld->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    TPulseServerOverride(const TPulseServerOverride&) = delete;
    TPulseServerOverride& operator=(const TPulseServerOverride&) = delete;

private:
    std::optional<std::string> FOld;
};
