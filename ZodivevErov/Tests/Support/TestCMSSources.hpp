#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/CMSSource.hpp"

// Signing sources for tests of the sealer: real signers over the fixed test identities, and one
// fake per ability a source may offer. Every source counts its calls and keeps the last content
// it was handed.
namespace TestSupport {

using ZodivevErov::Bytes;
using ZodivevErov::ByteView;
using ZodivevErov::DetachedSignature;
using ZodivevErov::RevocationMaterial;

// What every test source records.
class RecordingSource : public virtual ZodivevErov::CMSSource {
public:
    int calls = 0;
    Bytes lastContent;

protected:
    void record(ByteView content)
    {
        ++calls;
        lastContent.assign(content.begin(), content.end());
    }
};

// A detached SHA-256 CMS by the RSA signer of cmsTestIdentities, made with OpenSSL's CMS_sign
// (CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP), the signing clock's time as signingTime. It keeps
// no copy of the content, so that large inputs are signed in place.
class OpenSSLCMSSource : public virtual ZodivevErov::CMSSource {
public:
    int calls = 0;
    Bytes detachedCMS(ByteView signedBytes) override;

protected:
    [[nodiscard]] virtual bool cades() const { return false; }
};

// The same signer adding signing-certificate-v2 (CMS_CADES), marked as a CAdES source.
class OpenSSLCAdESCMSSource final : public OpenSSLCMSSource,
                                    public ZodivevErov::CAdESSignatureSource {
protected:
    [[nodiscard]] bool cades() const override { return true; }
};

// An RFC 3161 token over the content by the time-stamping authority of cmsTestIdentities.
class TimeStampSource final : public RecordingSource {
public:
    Bytes detachedCMS(ByteView signedBytes) override;
};

// Always the same bytes, whatever it is handed.
class FixedCMSSource : public RecordingSource {
public:
    explicit FixedCMSSource(Bytes fixed) : cms(std::move(fixed)) {}
    Bytes detachedCMS(ByteView signedBytes) override
    {
        record(signedBytes);
        return cms;
    }
    Bytes cms;
};

// A source offering the whole result; as the qualified remote source, it also reports test
// payloads, which must not be consulted.
class FakeResultSource final : public RecordingSource,
                               public ZodivevErov::SignatureResultSource,
                               public ZodivevErov::TestPayloadReporting {
public:
    explicit FakeResultSource(std::function<DetachedSignature(ByteView)> make)
        : make_(std::move(make))
    {
    }
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        record(signedBytes);
        return make_(signedBytes);
    }
    // Says the opposite of every result, so that reading it shows.
    [[nodiscard]] bool returnedTestPayload() const override { return reportsTestPayload; }
    bool reportsTestPayload = true;

private:
    std::function<DetachedSignature(ByteView)> make_;
};

// A CMS source with material on the side, read after the call.
class FakeRevocationSource final : public RecordingSource, public ZodivevErov::RevocationProviding {
public:
    FakeRevocationSource(std::function<Bytes(ByteView)> make, RevocationMaterial material)
        : make_(std::move(make)), material_(std::move(material))
    {
    }
    Bytes detachedCMS(ByteView signedBytes) override
    {
        record(signedBytes);
        provided_ = material_;
        return make_(signedBytes);
    }
    [[nodiscard]] std::optional<RevocationMaterial> revocationMaterial() const override
    {
        return provided_;
    }

private:
    std::function<Bytes(ByteView)> make_;
    RevocationMaterial material_;
    std::optional<RevocationMaterial> provided_; // only once a call has made it
};

// A CMS source that says whether its last bytes were a test payload, decided by the call.
class FakeTestPayloadSource final : public RecordingSource,
                                    public ZodivevErov::TestPayloadReporting {
public:
    explicit FakeTestPayloadSource(Bytes payload) : payload_(std::move(payload)) {}
    Bytes detachedCMS(ByteView signedBytes) override
    {
        record(signedBytes);
        returned_ = true;
        return payload_;
    }
    [[nodiscard]] bool returnedTestPayload() const override { return returned_; }

private:
    Bytes payload_;
    bool returned_ = false; // only once a call has made it
};

// A source whose every call fails.
class ThrowingSource final : public RecordingSource {
public:
    Bytes detachedCMS(ByteView signedBytes) override
    {
        record(signedBytes);
        throw std::runtime_error("source failed");
    }
};

} // namespace TestSupport
