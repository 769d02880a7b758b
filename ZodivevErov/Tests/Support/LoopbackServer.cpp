/*
 * Provides the local endpoints that client tests connect to: a full HTTP or HTTPS server, a port
 * that stays silent, and a one-shot server that keeps raw request bytes. The full server binds in
 * its constructor, then serves on a thread of its own until the destructor stops and joins it; its
 * handlers share the list of received requests under a lock. The one-shot server borrows its
 * listening socket from the silent port. Its thread stores the request as its last step, and
 * readers join that thread first, so no lock is needed there.
 */
#include "Support/LoopbackServer.hpp"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/TestPKI.hpp"

namespace TestSupport {

namespace {

using ZodivevErov::Bytes;

// subjectAltName: IP 127.0.0.1 and DNS localhost, or the one DNS name given. Built byte by byte:
// g++ 12 takes a range inserted into a short vector for an overflow (a known false positive).
Bytes subjectAltName(const std::string& leafName)
{
    const std::string dnsName = leafName.empty() ? "localhost" : leafName;
    Bytes names;
    if (leafName.empty()) names = {0x87, 0x04, 127, 0, 0, 1};
    names.push_back(0x82);
    names.push_back(static_cast<std::uint8_t>(dnsName.size()));
    for (const char c : dnsName)
        names.push_back(static_cast<std::uint8_t>(c));
    // Both length fields are single bytes, which DER allows only up to 127, so the names together
    // must stay within that. For the default, the IP entry takes 6 bytes and "localhost" 2 + 9, so
    // the sequence starts 0x30 0x11 (17).
    Bytes sequence{0x30, static_cast<std::uint8_t>(names.size())};
    for (const std::uint8_t byte : names)
        sequence.push_back(byte);
    return sequence;
}

std::string pemOf(const Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it parsed, hence a separate variable.
    const unsigned char* at = der.data();
    X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    X509_free(certificate);
    return pem;
}

} // namespace

// Keeps httplib out of the header. The pointer is to the base class, so that it can hold the TLS
// server as well.
struct LoopbackServer::Server {
    std::unique_ptr<httplib::Server> http;
};

LoopbackServer::LoopbackServer(Security security, Handler handler, std::string leafName)
    : server_(std::make_unique<Server>())
{
    if (security == Security::tls) {
        using namespace std::chrono;
        // Clients check validity against the real clock, so the window runs a day to either side
        // of it. Certificate times carry no fractions of a second.
        const auto now = floor<seconds>(system_clock::now());
        CertificateSpec authoritySpec;
        authoritySpec.subject = {{"2.5.4.3", "Loopback Test Authority"}};
        authoritySpec.key = {KeyKind::p256, 40};
        authoritySpec.notBefore = now - hours(24);
        authoritySpec.notAfter = now + hours(24);
        authoritySpec.isCA = true;
        authoritySpec.keyUsage = {"keyCertSign", "cRLSign"};
        const TestCertificate authority = makeCertificate(authoritySpec);
        CertificateSpec leafSpec;
        leafSpec.subject = {{"2.5.4.3", leafName.empty() ? "localhost" : leafName}};
        leafSpec.key = {KeyKind::p256, 41};
        leafSpec.serial = 2;
        leafSpec.notBefore = authoritySpec.notBefore;
        leafSpec.notAfter = authoritySpec.notAfter;
        leafSpec.keyUsage = {"digitalSignature"};
        leafSpec.extendedKeyUsage = {"1.3.6.1.5.5.7.3.1"};
        leafSpec.extraExtensions = {{"2.5.29.17", false, subjectAltName(leafName)}};
        const TestCertificate leaf = makeCertificate(leafSpec, &authority);
        authorityPEM_ = pemOf(authority.der);

        const unsigned char* at = leaf.der.data();
        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(leaf.der.size()));
        const Bytes pkcs8 = privateKeyPKCS8(leaf.key);
        const unsigned char* keyAt = pkcs8.data();
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &keyAt, static_cast<long>(pkcs8.size()));
        if (!certificate || !key) throw std::runtime_error("loopback server: no TLS identity");
        server_->http = std::make_unique<httplib::SSLServer>(certificate, key);
        // The TLS context took its own references to both, so these can be released.
        X509_free(certificate);
        EVP_PKEY_free(key);
    } else {
        server_->http = std::make_unique<httplib::Server>();
    }

    // Runs on httplib's worker threads, so requests on separate connections may reach the handler
    // at the same time.
    const auto route = [this, handler = std::move(handler)](const httplib::Request& request,
                                                            httplib::Response& response) {
        Received received{request.method, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers)
            received.headers.emplace(name, value);
        {
            // The lock covers only the recording, so a handler may itself call received() without
            // deadlock. As recording comes before the reply, a client that has its answer finds
            // its request in the list.
            const std::lock_guard guard(lock_);
            received_.push_back(received);
        }
        const Reply reply = handler(received);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        response.set_content(reply.body, reply.contentType);
    };
    auto& http = *server_->http;
    // Each registration copies the route and the handler in it: state a handler holds by value is
    // not shared between, say, GET and POST. Shared state must be captured by reference or
    // pointer.
    http.Get(".*", route);
    http.Post(".*", route);
    http.Put(".*", route);
    http.Patch(".*", route);
    http.Delete(".*", route);
    http.Options(".*", route);
    // 64 MiB, or 67,108,864 bytes; httplib refuses a larger body before the route sees it.
    http.set_payload_max_length(64u << 20);
    // Binding here rather than on the thread makes the port known, and a failure throwable, before
    // the constructor returns.
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: no port");
    baseURL_ = std::string(security == Security::tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_);
    // Bound is already listening: a client may connect before the loop below runs.
    thread_ = std::thread([&http] { http.listen_after_bind(); });
}

LoopbackServer::~LoopbackServer()
{
    // The thread stays in its listen loop until stopped, so joining first would wait forever. The
    // server must outlive the thread, which holds a reference to it.
    server_->http->stop();
    thread_.join();
}

std::vector<LoopbackServer::Received> LoopbackServer::received() const
{
    const std::lock_guard guard(lock_);
    return received_;
}

SilentPort::SilentPort(bool listening)
{
    // The address leaves the port at zero, so the system picks a free one and getsockname reads it
    // back. Holding the port bound without listening keeps others from taking it while connections
    // are refused.
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(socket_, 8) != 0))
        throw std::runtime_error("silent port: no socket");
    port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort()
{
    if (socket_ >= 0) ::close(socket_);
}

RawLoopbackServer::RawLoopbackServer()
{
    thread_ = std::thread([this] {
        // Takes a single connection. It fails when the destructor shuts the socket down, and the
        // request then stays empty.
        const int connection = ::accept(port_.socket(), nullptr, nullptr);
        if (connection < 0) return;
        // A client that stalls for ten seconds ends the read loop; it is still answered, and what
        // had arrived is kept.
        timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string bytes;
        char buffer[4096];
        // npos exceeds any real size, so the loop goes on until the blank line after the headers
        // is found. With that at 120 and a Content-Length of 5, wanted becomes 120 + 4 + 5 = 129.
        std::size_t wanted = std::string::npos; // the whole request's length, once known
        while (bytes.size() < wanted) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            const auto end = bytes.find("\r\n\r\n");
            if (end == std::string::npos || wanted != std::string::npos) continue;
            std::size_t body = 0;
            const auto length = bytes.find("\r\nContent-Length: ");
            // A match past the headers belongs to the body and is ignored. The name is matched in
            // this exact spelling; 18 is the length of the searched text, and stoul stops at the
            // line's end.
            if (length != std::string::npos && length < end)
                body = std::stoul(bytes.substr(length + 18));
            wanted = end + 4 + body;
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
        request_ = std::move(bytes);
    });
}

RawLoopbackServer::~RawLoopbackServer()
{
    // Not joinable once request() has joined it. Otherwise the thread may still wait in accept,
    // and the shutdown wakes it so that the join can return.
    if (thread_.joinable()) {
        ::shutdown(port_.socket(), SHUT_RDWR);
        thread_.join();
    }
}

std::string RawLoopbackServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_.port());
}

std::string RawLoopbackServer::request()
{
    // Blocks until a client has been served, so call it after sending. Later calls skip the join
    // and return the same bytes.
    if (thread_.joinable()) thread_.join();
    return request_;
}

} // namespace TestSupport
