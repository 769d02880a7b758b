/*
 * Carries out one blocking HTTP request with libcurl and turns its result into a reply or a
 * classified failure. The address is judged first, then the headers are checked and collected, an
 * easy handle is configured, and a multi handle drives it in short turns. During those turns curl
 * calls back into this code to store the body, ask about cancellation and add certificate
 * authorities. The callbacks work on objects that live in the exchange's stack frame or belong to
 * its caller, so these must outlast the transfer.
 */
#include "Platform/Http.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "ZodivevErov/ByteText.hpp"

namespace Platform {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// Once per process and never undone: other threads may still be exchanging when main returns.
void initialiseOnce()
{
    // A local static is initialised by exactly one thread; others arriving meanwhile wait for it,
    // so every entry point can call this first.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part)
{
    // curl allocates the text, so it is copied and then released with curl_free.
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

// Four decimal octets, the first 127.
bool isLoopbackIPv4(std::string_view host)
{
    std::array<int, 4> octets{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // Each octet after the first must be preceded by a dot, which is consumed here. "127.1"
        // fails at the third octet, where the text has run out.
        if (i > 0 && (at >= host.size() || host[at++] != '.')) return false;
        std::size_t digits = 0;
        int value = 0;
        // Three digits at most keep the value below 1000. In "127.0.0.1234" the last 4 is left
        // over, and the final length test rejects it.
        while (at < host.size() && host[at] >= '0' && host[at] <= '9' && digits < 3) {
            value = value * 10 + (host[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        octets[i] = value;
    }
    return at == host.size() && octets[0] == 127;
}

bool isSafeHeader(const std::string& name, const std::string& value)
{
    if (name.empty()) return false;
    // A line break would start another header, a colon would move the end of the name, and a NUL
    // would cut the line short when it is passed as a C string.
    const auto badInName = [](char c) {
        return c == ':' || c == ' ' || c == '\r' || c == '\n' || c == '\0';
    };
    const auto badInValue = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return std::ranges::none_of(name, badInName) && std::ranges::none_of(value, badInValue);
}

// Filled by the write callback; the flag tells an over-long body apart from other write errors.
struct Reception {
    ZodivevErov::Bytes body;
    bool oversized = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& reception = *static_cast<Reception*>(user);
    const std::size_t length = size * count;
    // The body never exceeds the limit, so the subtraction cannot wrap. With 33554000 bytes held,
    // 432 more fit and 433 are refused whole.
    if (length > maxHttpReplyBytes - reception.body.size()) {
        reception.oversized = true;
        return 0; // curl ends the transfer with a write error
    }
    reception.body.insert(reception.body.end(), data, data + length);
    return length;
}

// Nonzero ends the transfer. curl asks it on every turn of the loop in `perform`.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Installed only when the exchange has a cancelled function, so the pointer needs no test
    // here.
    return static_cast<const HttpExchange*>(user)->cancelled() ? 1 : 0;
}

// The transfer, driven in turns of at most 100 ms: curl_easy_perform would sleep up to a second
// between looks at a silent server, and a cancelled caller should not wait that long.
CURLcode perform(CURL* handle)
{
    const std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
    // Stands as the result if the loop breaks off before curl reports the transfer done.
    CURLcode result = CURLE_FAILED_INIT;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK)
            break;
    }
    int queued = 0;
    // The result is copied out before the handle is removed, because the message does not survive
    // the removal.
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

HttpOutcome failed(std::string error, HttpFailure failure)
{
    return {std::nullopt, {}, std::move(error), failure};
}

// Adds the PEM certificates to the store curl loaded, so the system's authorities stay trusted.
CURLcode addAuthorities(CURL*, void* sslContext, void* user)
{
    const auto& pem = *static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio || !store) return CURLE_SSL_CERTPROBLEM;
    bool added = false;
    // Reads certificate after certificate until none is left. The store takes its own reference,
    // so ours is freed each time. One accepted certificate is enough; with none, the handshake
    // fails with an error that the exchange reports as permanent.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        added = X509_STORE_add_cert(store, certificate) == 1 || added;
        X509_free(certificate);
    }
    return added ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

} // namespace

HttpURLVerdict checkHttpURL(std::string_view url)
{
    initialiseOnce();
    const std::unique_ptr<CURLU, CurlURLDeleter> parsed(curl_url());
    if (!parsed) return HttpURLVerdict::refused;
    const std::string text(url);
    // A NUL would end the C string early, so curl would judge only the part before it. With no
    // flags set, curl also rejects an address that lacks a scheme.
    if (text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return HttpURLVerdict::refused;
    const auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const auto host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return HttpURLVerdict::refused;
    const std::string lowerHost = ZodivevErov::ByteText::asciiLowercased(*host);
    const bool loopback =
        lowerHost == "localhost" || lowerHost == "[::1]" || isLoopbackIPv4(lowerHost);
    const std::string lowerScheme = ZodivevErov::ByteText::asciiLowercased(*scheme);
    if (lowerScheme == "https") return loopback ? HttpURLVerdict::loopback : HttpURLVerdict::remote;
    if (lowerScheme == "http" && loopback) return HttpURLVerdict::loopback;
    return HttpURLVerdict::refused;
}

HttpOutcome httpExchange(const HttpExchange& exchange)
{
    initialiseOnce();
    // The views need not end in a NUL, while curl wants C strings that do.
    const std::string method(exchange.method);
    const std::string url(exchange.url);
    const auto verdict = checkHttpURL(url);
    if (verdict == HttpURLVerdict::refused) return failed("invalid URL", HttpFailure::permanent);

    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    const auto addHeader = [&](const std::string& line) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) return false;
        (void)headers.release();
        // Appending to a non-empty list returns the same head, so the old pointer must be released
        // before the reset or the list would be freed while in use. On failure the old list is
        // intact and still owned.
        headers.reset(extended);
        return true;
    };
    if (exchange.headers) {
        for (const auto& [name, value] : *exchange.headers) {
            if (!isSafeHeader(name, value))
                return failed("invalid header refused", HttpFailure::permanent);
            // curl drops a header written "Name:"; "Name;" sends it empty.
            if (!addHeader(value.empty() ? name + ";" : name + ": " + value))
                return failed("out of memory", HttpFailure::transient);
        }
    }
    // An empty value removes the "Expect: 100-continue" that curl adds by itself to larger bodies,
    // and with it the wait for the server's go-ahead.
    if (!addHeader("Expect:")) return failed("out of memory", HttpFailure::transient);

    // Declared after the header list, so it is cleaned up first: curl uses the list without
    // copying it.
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failed("could not start an exchange", HttpFailure::transient);
    CURL* const handle = curl.get();
    std::array<char, CURL_ERROR_SIZE> errorText{};
    Reception reception;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for time-outs, which would disturb other threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Sends dot segments as written: "/a/../b" is not shortened to "/b".
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // curl takes 0 as no limit at all, not as an immediate time-out.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(exchange.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reception);
    // An http_proxy from the environment must never see a loopback exchange's token in clear.
    if (verdict == HttpURLVerdict::loopback) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    if (exchange.cancelled) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA,
                         const_cast<void*>(static_cast<const void*>(&exchange)));
        // curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    if (exchange.extraCAPEM) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addAuthorities);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, exchange.extraCAPEM);
    }
    // A null pointer and an empty optional both mean no body; an optional holding zero bytes sends
    // an empty one.
    const bool hasBody = exchange.body && exchange.body->has_value();
    if (hasBody) {
        // POSTFIELDS always, even empty: a POST without it would send standard input.
        const ZodivevErov::Bytes& body = **exchange.body;
        // The explicit size lets the body contain NULs. curl does not copy the bytes, so the
        // caller's buffer must stay unchanged until the transfer ends.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                         body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        // Changes only the method word, so a PUT or PATCH is sent the way a POST would be.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        // Only NOBODY tells curl to expect no body; a GET renamed to HEAD would wait for one.
        if (method == "HEAD")
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        else
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode result = perform(handle);
    // Tested before the curl result, where this case would show up as a mere write error and lose
    // its own message.
    if (reception.oversized) return failed("reply larger than 32 MiB", HttpFailure::transient);
    if (result == CURLE_ABORTED_BY_CALLBACK) return failed("cancelled", HttpFailure::cancelled);
    if (result != CURLE_OK) {
        std::string text = errorText[0] != '\0' ? std::string(errorText.data())
                                                : std::string(curl_easy_strerror(result));
        // The peer's certificate, or the authorities we were given, will read the same on
        // every try.
        const bool permanent =
            result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CERTPROBLEM;
        return failed(std::move(text), permanent ? HttpFailure::permanent : HttpFailure::transient);
    }
    // Only http and https are enabled, so every reply has an HTTP status; 0 means none came.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Any status counts as a reply, including 404 or 500; judging it is left to the caller.
    return {status, std::move(reception.body), {}};
}

} // namespace Platform
