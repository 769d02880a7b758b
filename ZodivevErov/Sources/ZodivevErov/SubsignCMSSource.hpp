#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZodivevErov/CMSSource.hpp"
#include "ZodivevErov/ProxyRequests.hpp"
#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/UUID.hpp"

// A qualified electronic signature from an outside provider through the remote signing proxy.
// The provider may wait for the signer's approval on another device, so the source polls until it
// decides, the time-out passes or the caller is cancelled; an operation still open then is
// followed by a detached thread. Its process-wide side holds the two hooks through which a host
// keeps the process alive and says whether it is in the background, and the foreground resume
// that ends every remote wait early.
namespace ZodivevErov {

struct SubsignCMSSourceDetail;

// Who signs. Sent as the "signer" object, the phone number and language under "stepUp".
struct SubsignSigner {
    std::string fullName;
    std::string firstName;
    std::string lastName;
    std::string email;
    std::string natCode;
    std::string msisdn;
    std::string language;
    friend bool operator==(const SubsignSigner&, const SubsignSigner&) = default;
};

enum class QualifiedIdentityMethod { deepid, mobileid };
[[nodiscard]] std::string_view rawValue(QualifiedIdentityMethod method) noexcept;
// Exact match of "deepid" or "mobileid"; absent for any other text.
[[nodiscard]] std::optional<QualifiedIdentityMethod>
qualifiedIdentityMethodFromRawValue(std::string_view text) noexcept;
// JSON as the raw text; an unknown text does not decode.
void to_json(nlohmann::json& json, QualifiedIdentityMethod method);
void from_json(const nlohmann::json& json, QualifiedIdentityMethod& method);

// The consent text version the signer accepted, and when.
struct SignConsent {
    std::string version;
    std::chrono::sys_seconds acceptedAt;
    friend bool operator==(const SignConsent&, const SignConsent&) = default;
};

// How a qualified signing call is getting on, reported to the host on the calling thread.
struct SigningProgress {
    enum class Kind { awaitingStepUp, requested, polling, received };
    Kind kind;
    std::optional<std::string> consentURL; // awaitingStepUp only; absent when none was given

    [[nodiscard]] static SigningProgress awaitingStepUp(std::optional<std::string> consentURL)
    {
        return {Kind::awaitingStepUp, std::move(consentURL)};
    }
    [[nodiscard]] static SigningProgress requested() { return {Kind::requested, {}}; }
    [[nodiscard]] static SigningProgress polling() { return {Kind::polling, {}}; }
    [[nodiscard]] static SigningProgress received() { return {Kind::received, {}}; }
    friend bool operator==(const SigningProgress&, const SigningProgress&) = default;
};

class SubsignCMSSource final : public SignatureResultSource,
                               public RevocationProviding,
                               public TestPayloadReporting {
public:
    // A duration the host must choose: it has no default, so leaving one out of the parameters
    // does not compile. NaN or negative counts as 0, anything above 30 days as 30 days.
    struct HostSeconds {
        explicit constexpr HostSeconds(double seconds) : value(seconds) {}
        double value;
    };

    // In the order of the source's fields; designated initialisers read like their labels.
    struct Parameters {
        std::string baseURL; // one trailing "/" is dropped
        std::string bearer;
        SubsignSigner signer;
        std::string jurisdiction;
        std::optional<QualifiedIdentityMethod> identityMethod;
        bool identityVerification = false;
        std::optional<UUID> verificationChallengeId;
        std::string fileName;
        // Used from the calling thread and from a follow-up thread: it must be safe from both.
        std::shared_ptr<ProxyTransport> transport;
        std::optional<UUID> identityOperationId;
        std::optional<SignConsent> consent;
        HostSeconds pollInterval;   // before each poll
        HostSeconds timeout;        // how long to poll after a "pending" reply
        HostSeconds followInterval; // between the follow-up's requests
        HostSeconds followWindow;   // how long the follow-up runs
        // Called on the calling thread, never under a lock; must not throw.
        std::function<void(const SigningProgress&)> progress;
        std::function<void(const std::string&)> onCorrelationCode;
        // A reply the proxy marks "mock" is a test payload only when allowed; otherwise its
        // signature is checked like any other, so a remote peer cannot switch the check off.
        bool allowTestPayloads = false;
    };

    explicit SubsignCMSSource(Parameters parameters);

    // Blocks for the whole operation. Throws ProxyError, the transport's own error, or
    // CancellationError.
    DetachedSignature detachedSignature(ByteView signedBytes) override;

    // What the last finished call saw, failed calls included.
    [[nodiscard]] bool wasMock() const;
    [[nodiscard]] bool returnedTestPayload() const override;
    [[nodiscard]] std::optional<std::string> correlationCode() const;
    [[nodiscard]] std::optional<RevocationMaterial> revocationMaterial() const override;

    // A host's background activity, shared between the host and the library. `end()` runs the
    // host's callback at most once, from whichever thread calls it first; destroying the handle
    // runs nothing.
    class BackgroundActivityHandle {
    public:
        explicit BackgroundActivityHandle(std::function<void()> end);
        void end();

    private:
        std::mutex lock_;
        std::function<void()> endClosure_; // empty once it has run
    };

    // Asks the host to keep the process running while a remote signature completes; may return
    // no handle. Called from any thread; must not throw.
    using BeginBackgroundActivity =
        std::function<std::shared_ptr<BackgroundActivityHandle>(const std::string& reason)>;
    // Whether the host application is in the background now. Called from any thread; must not
    // throw.
    using IsAppBackgrounded = std::function<bool()>;

    // The installed hooks (empty when none is), copied under the lifecycle lock: the caller runs
    // the copy outside it, and a later change affects only later reads.
    [[nodiscard]] static BeginBackgroundActivity beginBackgroundActivity();
    static void setBeginBackgroundActivity(BeginBackgroundActivity hook);
    [[nodiscard]] static IsAppBackgrounded isAppBackgrounded();
    static void setIsAppBackgrounded(IsAppBackgrounded hook);

    // The host calls this whenever the application returns to the foreground: every remote wait
    // under way ends, so the next attempt starts at once. Any thread; never fails.
    static void notifyForegroundResume() noexcept;

private:
    friend struct SubsignCMSSourceDetail;

    // One signing call's record, written only by the thread of its call before it is published.
    struct Invocation {
        bool wasMock = false;
        std::optional<std::string> correlationCode;
        std::optional<RevocationMaterial> revocationMaterial;
    };
    struct Reply {
        std::int64_t status = 0;
        nlohmann::json json;
        Bytes body;
    };

    Bytes performSign(ByteView signedBytes, Invocation& state);
    Bytes signingSteps(ByteView signedBytes, Invocation& state);
    Bytes pollUntilDecided(const std::string& responseId, const nlohmann::json& first,
                           Invocation& state);
    Reply send(const std::string& path, const nlohmann::json& body) const;
    std::optional<Bytes> poll(const std::string& responseId, Invocation& state) const;
    void noteMock(const nlohmann::json& reply, Invocation& state) const;
    void noteCorrelationCode(const nlohmann::json& reply, Invocation& state) const;
    std::optional<Bytes> extractCMS(const nlohmann::json& reply, Invocation& state) const;
    void follow(const std::string& responseId) const;
    void report(const SigningProgress& progress) const;
    [[nodiscard]] std::map<std::string, std::string> headers() const;

    Parameters p_;
    std::chrono::steady_clock::duration pollInterval_;
    std::chrono::steady_clock::duration timeout_;
    std::chrono::steady_clock::duration followInterval_;
    std::chrono::steady_clock::duration followWindow_;

    ProxyRequests::RequestIdentifiers requestIDs_;

    mutable std::mutex snapshotLock_;
    std::shared_ptr<const Invocation> snapshot_ = std::make_shared<const Invocation>();

    // Error-code prefixes of outside signing providers and of the identity service: their
    // verdicts are final and never retried.
    static constexpr std::array<std::string_view, 4> providerMajorPrefixes{
        "deepsign/", "subsign/", "secasign/", "identity/"};
};

} // namespace ZodivevErov
