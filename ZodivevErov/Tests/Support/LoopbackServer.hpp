#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP or HTTPS server on 127.0.0.1 and a free port, for the remote layer's transport tests.
// Every method and target reaches one handler; what arrived is recorded as received.
namespace TestSupport {

class LoopbackServer {
public:
    struct Received {
        std::string method;
        std::string target; // raw, as the request line carried it
        std::multimap<std::string, std::string> headers;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::multimap<std::string, std::string> headers;
    };
    using Handler = std::function<Reply(const Received&)>;

    enum class Security { plain, tls };
    // TLS: a P-256 authority and a leaf for 127.0.0.1 and localhost (or for `leafName` alone when
    // given), valid around the real clock, made afresh.
    LoopbackServer(Security security, Handler handler, std::string leafName = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
    [[nodiscard]] int port() const { return port_; }
    // The authority of a TLS server as PEM; empty for a plain one.
    [[nodiscard]] const std::string& authorityPEM() const { return authorityPEM_; }
    [[nodiscard]] std::vector<Received> received() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::string baseURL_;
    int port_ = 0;
    std::string authorityPEM_;
    mutable std::mutex lock_;
    std::vector<Received> received_;
};

// A TCP port on 127.0.0.1 that is bound and never answers: listening (the connection is taken
// into the backlog, then nothing), or not listening (connections are refused).
class SilentPort {
public:
    explicit SilentPort(bool listening);
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int socket() const { return socket_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// A one-shot HTTP server on 127.0.0.1 that keeps the request exactly as it came over the wire:
// it reads one request (headers, then a body only when Content-Length announces one), answers
// 200 with an empty body and closes.
class RawLoopbackServer {
public:
    RawLoopbackServer();
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;
    [[nodiscard]] std::string baseURL() const;
    // The request's bytes, once it has been answered.
    [[nodiscard]] std::string request();

private:
    SilentPort port_{true};
    std::thread thread_;
    std::string request_;
};

} // namespace TestSupport
