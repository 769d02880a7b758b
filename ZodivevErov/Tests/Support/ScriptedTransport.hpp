#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

// A transport that answers from a script: per path a queue of replies, errors or callables. It
// records what was sent, from which thread and at which (virtual) time.
namespace TestSupport {

class ScriptedTransport final : public ZodivevErov::ProxyTransport {
public:
    using Callable =
        std::function<ZodivevErov::ProxyHTTPResponse(const ZodivevErov::ProxyHTTPRequest&)>;
    using Step = std::variant<ZodivevErov::ProxyHTTPResponse, std::exception_ptr, Callable>;

    // Queues one step for `path` (the URL's path, "/v1/sign"). When a path's queue is empty its
    // last step answers again; a path never scripted fails the send.
    ScriptedTransport& then(const std::string& path, Step step);
    ScriptedTransport& reply(const std::string& path, std::int64_t status, std::string body = {});
    ScriptedTransport& fail(const std::string& path, const ZodivevErov::ProxyError& error);

    // Each send moves the virtual clock on by this many seconds first, as a slow send would.
    void chargePerSend(ZodivevErov::VirtualTime& clock, double seconds)
    {
        clock_ = &clock;
        charge_ = seconds;
    }

    struct Sent {
        ZodivevErov::ProxyHTTPRequest request;
        nlohmann::json body; // parsed; null when absent or not JSON
        std::thread::id thread;
        ZodivevErov::SubsignCMSSourceDetail::Clock::time_point at;
    };
    [[nodiscard]] std::vector<Sent> sent() const;
    // Seconds from the first send to each send.
    [[nodiscard]] std::vector<double> sendTimes() const;

    ZodivevErov::ProxyHTTPResponse send(const ZodivevErov::ProxyHTTPRequest& request) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::deque<Step>> script_;
    std::vector<Sent> sent_;
    ZodivevErov::VirtualTime* clock_ = nullptr;
    double charge_ = 0;
};

// The path of an absolute URL: from the first "/" after "://", without query.
[[nodiscard]] std::string pathOf(const std::string& url);

} // namespace TestSupport
