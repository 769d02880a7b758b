#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/DistinguishedName.hpp"
#include "ZodivevErov/LightCertificate.hpp"

namespace ZodivevErov {
class PDFReader;
}

// Revocation material found inside a signed document (OCSP responses, CRLs and the document
// security store) and what it says about a certificate. Nothing here throws or logs: material
// that cannot be read is absent, and a check that cannot be made answers false or `unknown`.
namespace ZodivevErov::OfflineValidation {

using Date = std::chrono::sys_seconds;

// What one source says about one certificate. Equal when the cases are equal and, for
// `revoked`, the revocation times too.
class CertRevocationStatus {
public:
    enum class Kind { revoked, good, unknown };

    static CertRevocationStatus revoked(Date at) { return {Kind::revoked, at}; }
    static CertRevocationStatus good() { return {Kind::good, {}}; }
    static CertRevocationStatus unknown() { return {Kind::unknown, {}}; }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The revocation time; absent unless the case is `revoked`.
    [[nodiscard]] std::optional<Date> revocationTime() const
    {
        return kind_ == Kind::revoked ? std::optional<Date>(at_) : std::nullopt;
    }

    friend bool operator==(const CertRevocationStatus&, const CertRevocationStatus&) = default;

private:
    CertRevocationStatus(Kind kind, Date at) : kind_(kind), at_(at) {}
    Kind kind_;
    Date at_;
};

// What the material of a whole document says about a chain; `notEmbedded` when nothing
// decides. Equal like `CertRevocationStatus`.
class RevocationOutcome {
public:
    enum class Kind { revoked, good, notEmbedded };

    static RevocationOutcome revoked(Date at) { return {Kind::revoked, at}; }
    static RevocationOutcome good() { return {Kind::good, {}}; }
    static RevocationOutcome notEmbedded() { return {Kind::notEmbedded, {}}; }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::optional<Date> revocationTime() const
    {
        return kind_ == Kind::revoked ? std::optional<Date>(at_) : std::nullopt;
    }

    friend bool operator==(const RevocationOutcome&, const RevocationOutcome&) = default;

private:
    RevocationOutcome(Kind kind, Date at) : kind_(kind), at_(at) {}
    Kind kind_;
    Date at_;
};

// A basic OCSP response, read by our own parser.
struct ParsedOCSP {
    // Who signed: `byName` with the responder's Name, or `byKey` with the SHA-1 of its
    // public-key bits.
    struct ResponderID {
        enum class Kind { byName, byKey };
        Kind kind = Kind::byName;
        // byName: the Name as a distinguished-name value (absent when it does not read as a
        // SEQUENCE of RDNs) and its whole encoding.
        std::optional<DistinguishedName> name;
        Bytes der;
        // byKey: the KeyHash octets.
        Bytes keyHash;
    };

    struct SingleResponse {
        ASN1::ObjectIdentifier hashAlgorithm; // of the CertID; parameters ignored
        Bytes issuerNameHash;
        Bytes issuerKeyHash;
        Bytes serialNumber; // content octets as written, leading zeros included
        CertRevocationStatus status;
        Date thisUpdate;
        std::optional<Date> nextUpdate;
    };

    Bytes tbsResponseDataDER; // what the signature covers
    ResponderID responderID;
    Date producedAt;
    std::vector<SingleResponse> responses; // never empty
    Bytes signatureAlgorithm;              // the AlgorithmIdentifier's encoding as read
    Bytes signatureBits;                   // BIT STRING content after its unused-bits octet
    std::vector<CMS::LightCertificate> certificates; // the readable ones of `certs`, in order

    // id-pkix-ocsp-basic, 1.3.6.1.5.5.7.48.1.1.
    [[nodiscard]] static const ASN1::ObjectIdentifier& oidOCSPBasic();

    // Reads an OCSPResponse (DER or BER; octets after its outer length are ignored). Absent
    // unless it is successful, basic and holds at least one readable single response.
    [[nodiscard]] static std::optional<ParsedOCSP> parse(ByteView bytes);

    // The first single response whose CertID names `subject` as issued by `issuer`: serials
    // equal after leading zero octets, issuer name and key hashes equal under the CertID's
    // digest. Absent when none does.
    [[nodiscard]] std::optional<SingleResponse>
    matchingResponse(const CMS::LightCertificate& subject,
                     const CMS::LightCertificate& issuer) const;

    // True when the response was signed by `authorizedBy` (the CA of the certificate asked
    // about) or by a responder that CA delegated: a certificate among the response's own,
    // `authorizedBy` and `candidateCerts` that the responder ID names, carries the OCSP-signing
    // usage, was issued and signed by the CA and was valid at producedAt.
    [[nodiscard]] bool
    verifySignature(const CMS::LightCertificate& authorizedBy,
                    const std::vector<CMS::LightCertificate>& candidateCerts) const;
    // The same over candidates owned elsewhere (a certificate pool); none may be null.
    [[nodiscard]] bool
    verifySignature(const CMS::LightCertificate& authorizedBy,
                    std::span<const CMS::LightCertificate* const> candidateCerts) const;
};

// A certificate revocation list, read by our own parser.
struct ParsedCRL {
    // What the list's extensions let it decide. A delta CRL (its entries may be removals), an
    // indirect CRL (its entries may name another issuer's certificates), or one whose extensions
    // do not read or carry a critical one we do not understand decides nothing. Any other list
    // proves the revocation of every serial it lists; the issuing distribution point only narrows
    // the certificates it proves good.
    struct Scope {
        bool decidesRevocation = true;
        bool onlyUserCertificates = false;
        // Only CA or attribute certificates, only some reasons, or a field we cannot place.
        bool partial = false;
        // The fullName URIs of the issuing distribution point; absent when the CRL names no
        // distribution point. A CRL that names one speaks only for certificates that list
        // one of these URIs among their CRL distribution points.
        std::optional<std::vector<std::string>> distributionPointURIs;

        // Whether a certificate the list does not show revoked is good by it.
        [[nodiscard]] bool isComplete(const CMS::LightCertificate& certificate) const;
    };

    Bytes tbsCertListDER; // what the signature covers
    std::optional<DistinguishedName> issuer;
    Bytes issuerDER;
    Date thisUpdate;
    std::optional<Date> nextUpdate;
    // Serial (content octets without leading zeros) to revocation date.
    std::map<Bytes, Date, BytesLess> revokedSerials;
    Bytes signatureAlgorithm; // the AlgorithmIdentifier's encoding as read
    Bytes signatureBits;      // BIT STRING content after its unused-bits octet
    Scope scope;

    // Reads a CertificateList (DER or BER; octets after its outer length are ignored). Absent
    // on a structural fault; a faulty entry only drops that entry.
    [[nodiscard]] static std::optional<ParsedCRL> parse(ByteView bytes);

    // True when `issuedBy` bears the CRL's issuer name and its key verifies the signature.
    // Neither the CRL's dates nor the issuer's key usage are examined.
    [[nodiscard]] bool verifySignature(const CMS::LightCertificate& issuedBy) const;

    // The certificate's status at `at` (bounds inclusive), `unknown` whenever the list decides
    // nothing (see Scope): `revoked` when listed with a revocation date not after `at`, whatever
    // the issuing distribution point's scope; `good` when the list is complete for the
    // certificate and was issued at or after `at`, or `at` lies within [thisUpdate, nextUpdate];
    // `unknown` otherwise. The caller pairs CRL and issuer.
    [[nodiscard]] CertRevocationStatus status(const CMS::LightCertificate& certificate,
                                              Date at) const;
};

// The document security store (/DSS of the catalog), read once per document. Reading never
// fails: what cannot be read is left out.
struct DSSStore {
    // One /VRI entry: the object numbers its /Cert, /OCSP and /CRL arrays reference.
    struct VRIEntry {
        std::set<std::int64_t> certRefs;
        std::set<std::int64_t> ocspRefs;
        std::set<std::int64_t> crlRefs;
    };

    // Material beyond these counts is ignored, whatever the arrays hold.
    static constexpr std::size_t certificateLimit = 256;
    static constexpr std::size_t ocspLimit = 256;
    static constexpr std::size_t crlLimit = 128;

    // The /Certs certificates, then those embedded in the /OCSPs responses; the first of each
    // `sha256Hex` is kept.
    std::vector<CMS::LightCertificate> certificates;
    std::vector<ParsedOCSP> ocsps; // in /OCSPs order
    std::vector<ParsedCRL> crls;   // in /CRLs order
    // Key: the 40 hexadecimal digits of the entry name, upper-cased.
    std::map<std::string, VRIEntry> vriEntries;

    // The store without any material.
    [[nodiscard]] static const DSSStore& empty();

    // Reads the store of the document `reader` (may be null) parsed; `empty()` when there is no
    // reader or no readable store.
    [[nodiscard]] static DSSStore parse(const PDFReader* reader);

    // Whether validation material for one signature is embedded:
    // - `cms` present and a VRI entry keyed by the upper-case hex SHA-1 of exactly these bytes
    //   references anything. Callers pass the /Contents value cut to the length its outer DER
    //   header declares by the signature scanner's TLV-length rule (the cut the DSS writer keys
    //   by), not the bytes padded with zeros;
    // - or, with a `leaf` and a `chain` (leaf first) of at least two certificates, an OCSP
    //   response of the store or of `extraOCSPs` with a single response for the leaf and
    //   chain[1] (whatever its status), or a CRL of the store or of `extraCRLs` issued under
    //   chain[1]'s name. Nothing is verified: this tests presence only.
    [[nodiscard]] bool hasValidationMaterial(std::optional<ByteView> cms,
                                             const CMS::LightCertificate* leaf,
                                             std::span<const CMS::LightCertificate* const> chain,
                                             const std::vector<ParsedOCSP>& extraOCSPs,
                                             const std::vector<ParsedCRL>& extraCRLs) const;

private:
    // Object numbers of the references in the array under `key` in the dictionary text, or in
    // the array object it references; empty when there is none.
    [[nodiscard]] static std::vector<std::int64_t>
    resolveRefArray(std::string_view key, PDFTextView dictionary, const PDFReader& reader);
    [[nodiscard]] static std::map<std::string, VRIEntry> parseVRI(PDFTextView dssBody,
                                                                  const PDFReader& reader);
};

} // namespace ZodivevErov::OfflineValidation
