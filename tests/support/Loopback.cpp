#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

std::string LoopbackUrl(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

TLoopbackListener::TLoopbackListener(int backlog) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) {
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(FFd, backlog) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(FFd);
        FFd = -1;
        return;
    }
    FPort = ntohs(addr.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
    if (FFd >= 0) {
        close(FFd);
    }
}

std::string TLoopbackListener::Url(const std::string& path) const {
    return LoopbackUrl(FPort, path);
}

TLoopbackHttp::TLoopbackHttp(const std::function<void(httplib::Server&)>& routes) {
    routes(FServer);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
}

TLoopbackHttp::~TLoopbackHttp() {
    // stop() before the thread has entered its accept loop would be lost: wait (bounded) for it.
    for (int i = 0; i < 500 && !FServer.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FServer.stop();
    FThread.join();
}

std::string TLoopbackHttp::Url(const std::string& path) const {
    return LoopbackUrl(FPort, path);
}
