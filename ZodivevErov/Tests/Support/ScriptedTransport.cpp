/*
 * Stands in for the network in tests: steps are queued per URL path, and each send is recorded and
 * then answered by the next step of its path. One mutex guards both the script and the record, so
 * sends may come from several threads. The step is chosen under the lock but carried out after its
 * release.
 */
#include "Support/ScriptedTransport.hpp"

#include <stdexcept>

#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

namespace TestSupport {

using namespace ZodivevErov;

std::string pathOf(const std::string& url)
{
    const auto scheme = url.find("://");
    const auto start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) return "/";
    return url.substr(start, url.find('?', start) - start);
}

ScriptedTransport& ScriptedTransport::then(const std::string& path, Step step)
{
    const std::lock_guard guard(lock_);
    script_[path].push_back(std::move(step));
    return *this;
}

ScriptedTransport& ScriptedTransport::reply(const std::string& path, std::int64_t status,
                                            std::string body)
{
    return then(path, ProxyHTTPResponse{status, Bytes(body.begin(), body.end())});
}

ScriptedTransport& ScriptedTransport::fail(const std::string& path, const ProxyError& error)
{
    return then(path, std::make_exception_ptr(error));
}

std::vector<ScriptedTransport::Sent> ScriptedTransport::sent() const
{
    const std::lock_guard guard(lock_);
    return sent_;
}

std::vector<double> ScriptedTransport::sendTimes() const
{
    const std::lock_guard guard(lock_);
    std::vector<double> times;
    // Times count from the first send, which is therefore 0. With nothing sent the loop never
    // reaches front().
    for (const auto& sent : sent_)
        times.push_back(std::chrono::duration<double>(sent.at - sent_.front().at).count());
    return times;
}

ProxyHTTPResponse ScriptedTransport::send(const ProxyHTTPRequest& request)
{
    Step step;
    {
        const std::lock_guard guard(lock_);
        nlohmann::json body;
        if (request.body)
            body =
                nlohmann::json::parse(request.body->begin(), request.body->end(), nullptr, false);
        if (body.is_discarded()) body = nullptr;
        // Recorded before the script is consulted, so a send that then fails is listed too, with
        // the time before any charge.
        sent_.push_back(
            {request, std::move(body), std::this_thread::get_id(), SubsignCMSSourceDetail::now()});
        auto& queue = script_[pathOf(request.url)];
        if (queue.empty()) throw std::logic_error("no script for " + request.url);
        // The last step is copied and stays in the queue to answer again; earlier ones are moved
        // out and removed.
        step = queue.size() > 1 ? std::move(queue.front()) : queue.front();
        if (queue.size() > 1) queue.pop_front();
    }
    // The lock is released by now, so a callable may use this transport again without deadlock.
    if (clock_) clock_->advance(SubsignCMSSourceDetail::Seconds(charge_));
    if (const auto* response = std::get_if<ProxyHTTPResponse>(&step)) return *response;
    if (const auto* error = std::get_if<std::exception_ptr>(&step)) std::rethrow_exception(*error);
    return std::get<Callable>(step)(request);
}

} // namespace TestSupport
