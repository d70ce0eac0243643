// Servers of a test's own on 127.0.0.1, each at a free port the kernel picks.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

// A listening TCP socket on 127.0.0.1. Connections complete in the kernel whether or not anyone
// accepts them; closed when the object goes, after which the port refuses connections.
class TLoopbackListener {
public:
    explicit TLoopbackListener(int backlog = 8);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    // -1 (and port 0) when the socket could not be made.
    int Fd() const { return FFd; }
    int Port() const { return FPort; }
    std::string Url(const std::string& path) const;

private:
    int FFd = -1;
    int FPort = 0;
};

// An HTTP server on 127.0.0.1 on a thread of its own, from construction to destruction.
// `routes` registers the handlers before the server starts; they run on the server's threads.
class TLoopbackHttp {
public:
    explicit TLoopbackHttp(const std::function<void(httplib::Server&)>& routes);
    ~TLoopbackHttp();
    TLoopbackHttp(const TLoopbackHttp&) = delete;
    TLoopbackHttp& operator=(const TLoopbackHttp&) = delete;

    int Port() const { return FPort; }
    std::string Url(const std::string& path) const;

private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
};

// The address of `path` at `port` of 127.0.0.1.
std::string LoopbackUrl(int port, const std::string& path);
