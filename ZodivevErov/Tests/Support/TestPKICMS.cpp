/*
 * Builds CMS structures along two routes. In the first, makeSignedData turns a SignedDataSpec into
 * nested DER: signerInfo gathers the attributes, signs them and returns one element, which is then
 * wrapped with the digest algorithms and certificates, and makeTimeStampToken feeds its TSTInfo
 * through that same path. In the second, partialSignedData has OpenSSL's own CMS code prepare a
 * message that the two callers finish, streamed or in memory. The signers come from
 * cmsTestIdentities, whose set is built on first use and shared afterwards.
 */
#include "Support/TestPKICMS.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace TestSupport {
namespace {

namespace DER = ZodivevErov::ASN1::DER;
using ZodivevErov::ASN1::Identifier;
using ZodivevErov::ASN1::UniversalTag::set;

// Every OpenSSL call that fails ends the fixture: a test cannot go on without it.
template <typename Result> Result required(Result result, const char* what)
{
    // Pointers fail on null, while integers fail on zero and on negatives, since OpenSSL reports
    // errors as 0 in some calls and -1 in others. Both kinds of failure fall through to the throw
    // below.
    if constexpr (std::is_pointer_v<Result>) {
        if (result != nullptr) return result;
    } else if (result > 0) {
        return result;
    }
    throw std::runtime_error(std::string("OpenSSL refused: ") + what);
}

std::unique_ptr<X509, decltype(&X509_free)> parsedCertificate(const Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a local copy.
    const unsigned char* p = der.data();
    return {required(d2i_X509(nullptr, &p, static_cast<long>(der.size())), "certificate"),
            &X509_free};
}

const EVP_MD* digestNamed(const std::string& name)
{
    // The EVP_MD belongs to OpenSSL's own table, so callers never free it.
    return required(EVP_get_digestbyname(name.c_str()), "digest name");
}

template <typename Encode, typename T> Bytes encode(Encode i2d, T* value)
{
    // With `out` null, i2d allocates the buffer itself and leaves `out` at its start. That buffer
    // comes from OpenSSL's allocator, so it is copied and then released with OPENSSL_free.
    unsigned char* out = nullptr;
    const int length = i2d(value, &out);
    required(length, "encoding");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

Bytes oidOfNID(int nid)
{
    // OBJ_nid2obj hands back a shared built-in object for a known NID, so nothing is freed here.
    return encode(i2d_ASN1_OBJECT, required(OBJ_nid2obj(nid), "object"));
}

Bytes oid(const ObjectIdentifier& identifier)
{
    return DER::objectIdentifier(identifier);
}

// The same constructed element with an indefinite length and end-of-contents octets. Only for
// elements whose identifier takes one octet.
Bytes indefinite(const Bytes& definite)
{
    // Only the outermost length changes; nested elements keep the form they came in. For example
    // 30 03 02 01 05 becomes 30 80 02 01 05 00 00. Primitive elements are refused because BER
    // allows the indefinite form for constructed ones only.
    const auto element = ZodivevErov::ASN1::parse(definite);
    if (!element || element->isPrimitive()) throw std::logic_error("not a constructed element");
    // definite[0] is copied as the whole identifier, and 0x80 is the length octet that announces
    // the indefinite form.
    Bytes out{definite[0], 0x80};
    out.insert(out.end(), element->content().begin(), element->content().end());
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

struct Signature {
    Bytes algorithm; // AlgorithmIdentifier
    Bytes value;
};

bool isEC(KeyKind kind)
{
    return kind == KeyKind::p256 || kind == KeyKind::p384;
}

Bytes signatureAlgorithm(KeyKind kind, const std::string& digest, SignatureForm form)
{
    // The name is looked up before the form is considered, so an unknown digest throws for every
    // kind of key.
    const EVP_MD* md = digestNamed(digest);
    if (form == SignatureForm::rsaPSS) return rsaPSSAlgorithmIdentifier(digest);
    if (isEC(kind)) {
        int signatureNID = 0;
        // Maps a digest and the EC key type to one combined identifier, for example SHA-256 to
        // ecdsa-with-SHA256. The ECDSA identifiers take no parameters, so the SEQUENCE holds the
        // OID alone.
        required(
            OBJ_find_sigid_by_algs(&signatureNID, EVP_MD_get_type(md), NID_X9_62_id_ecPublicKey),
            "ECDSA algorithm");
        return DER::sequence({oidOfNID(signatureNID)});
    }
    // PKCS#1 v1.5 names plain rsaEncryption with a NULL parameter. The hash is not named here, so
    // a reader takes it from the SignerInfo's digestAlgorithm.
    return DER::sequence({oidOfNID(NID_rsaEncryption), DER::null()});
}

Signature signWith(TestKey key, const std::string& digest, SignatureForm form, const Bytes& message)
{
    // The kind of key decides first; the form chooses the padding for RSA keys only.
    const SignatureScheme scheme = isEC(key.kind)                  ? SignatureScheme::ecdsa
                                   : form == SignatureForm::rsaPSS ? SignatureScheme::pss
                                                                   : SignatureScheme::pkcs1v15;
    Bytes value = sign(key, scheme, digest, message);
    // sign gives a DER ECDSA-Sig-Value, which is unpacked to r||s here, so this form belongs with
    // EC keys. The algorithm identifier stays the one used for DER ECDSA; only the value's layout
    // differs.
    if (form == SignatureForm::rawECDSA) value = rawECDSAValue(value, key.kind);
    return {signatureAlgorithm(key.kind, digest, form), std::move(value)};
}

// SignerIdentifier: issuerAndSerialNumber or [0] subjectKeyIdentifier.
Bytes signerIdentifier(const Bytes& certificate, SignerIdentifierForm form)
{
    const auto x509 = parsedCertificate(certificate);
    if (form == SignerIdentifierForm::subjectKeyIdentifier) {
        // The pointer is null when the certificate has no such extension, so a signer made with
        // `subjectKeyIdentifier` false throws here. The octets belong to `x509` and are copied out
        // before it is freed.
        const ASN1_OCTET_STRING* keyID =
            required(X509_get0_subject_key_id(x509.get()), "subject key identifier");
        const Bytes octets(ASN1_STRING_get0_data(keyID),
                           ASN1_STRING_get0_data(keyID) + ASN1_STRING_length(keyID));
        // [0] is IMPLICIT, so the tag replaces that of the OCTET STRING and the element stays
        // primitive: a 20-octet key identifier starts 80 14.
        return DER::element(Identifier::contextSpecific(0), false, octets);
    }
    // Issuer and serial are taken from the certificate rather than from the spec it was made from,
    // so they match what a reader finds in it.
    return DER::sequence({encode(i2d_X509_NAME, X509_get_issuer_name(x509.get())),
                          encode(i2d_ASN1_INTEGER, X509_get0_serialNumber(x509.get()))});
}

// SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2) }
Bytes signingCertificateAttribute(const SignedDataSpec& spec)
{
    // ESSCertID, the v1 form, is defined with SHA-1 and has no field to name another hash, so
    // `signingCertificateDigest` counts for v2 only.
    const bool v1 = spec.signingCertificate == SigningCertificateForm::v1;
    const std::string digest = v1 ? "SHA1" : spec.signingCertificateDigest;
    Bytes hash = digestOf(spec.signer.der, digest);
    // Inverting one octet always gives a different hash of the same length, so the attribute stays
    // well formed and fails only on comparison.
    if (spec.wrongSigningCertificateHash) hash[0] ^= 0xFF;
    std::vector<Bytes> certID;
    // ESSCertIDv2 has SHA-256 as the DEFAULT of its hashAlgorithm, and DER leaves out a field
    // equal to its default.
    if (!v1 && digest != "SHA256") certID.push_back(digestAlgorithmIdentifier(digest));
    certID.push_back(DER::octetString(hash));
    const ObjectIdentifier type = v1 ? ObjectIdentifier{1, 2, 840, 113549, 1, 9, 16, 2, 12}
                                     : ObjectIdentifier{1, 2, 840, 113549, 1, 9, 16, 2, 47};
    // From the inside out, the three sequences are the certificate identifier, the `certs` list
    // with that single entry, and the attribute value itself. The optional issuerSerial and
    // policies are not written.
    return signedAttribute(type, {DER::sequence({DER::sequence({DER::sequence(certID)})})});
}

// RevocationInfoArchival ::= SEQUENCE { crl [0] EXPLICIT SEQUENCE OF, ocsp [1] EXPLICIT ... }
Bytes revocationAttribute(const SignedDataSpec& spec)
{
    std::vector<Bytes> fields;
    // An empty list leaves its tagged field out altogether instead of writing an empty sequence.
    // The caller makes sure that at least one of the two lists is filled.
    if (!spec.crls.empty())
        fields.push_back(
            DER::constructed(Identifier::contextSpecific(0), {DER::sequence(spec.crls)}));
    if (!spec.ocspResponses.empty())
        fields.push_back(
            DER::constructed(Identifier::contextSpecific(1), {DER::sequence(spec.ocspResponses)}));
    return signedAttribute({1, 2, 840, 113583, 1, 1, 8}, {DER::sequence(fields)});
}

std::vector<Bytes> standardAttributes(const SignedDataSpec& spec)
{
    // The order here only matches the spec's description; signedAttributes sorts the list before
    // it is stored. The messageDigest value hashes the content even when the signature is
    // detached, unless an override supplies other octets.
    std::vector<Bytes> attributes{
        signedAttribute({1, 2, 840, 113549, 1, 9, 3}, {oid(spec.contentType)}),
        signedAttribute({1, 2, 840, 113549, 1, 9, 5}, {DER::utcTime(spec.signingTime)}),
        signedAttribute(
            {1, 2, 840, 113549, 1, 9, 4},
            {DER::octetString(spec.messageDigestOverride ? *spec.messageDigestOverride
                                                         : digestOf(spec.content, spec.digest))}),
    };
    if (spec.signingCertificate != SigningCertificateForm::none)
        attributes.push_back(signingCertificateAttribute(spec));
    if (!spec.ocspResponses.empty() || !spec.crls.empty())
        attributes.push_back(revocationAttribute(spec));
    // Extra attributes join before the sort, so they end up among the standard ones by their
    // encoding, not at the end.
    attributes.insert(attributes.end(), spec.extraSignedAttributes.begin(),
                      spec.extraSignedAttributes.end());
    return attributes;
}

struct SignedAttributes {
    Bytes stored; // the [0] element as written into the SignerInfo
    Bytes signedBytes;
};

SignedAttributes signedAttributes(const SignedDataSpec& spec)
{
    // An override list is used exactly as given: it is neither sorted nor reversed, so a test
    // controls the order itself.
    std::vector<Bytes> attributes =
        spec.signedAttributesOverride ? *spec.signedAttributesOverride : standardAttributes(spec);
    if (!spec.signedAttributesOverride) {
        // DER orders the elements of a SET OF by their encoded octets, so sorting the finished
        // attributes gives that order. The reversal starts from the sorted list, which makes the
        // result repeatable; with a single attribute it changes nothing.
        std::sort(attributes.begin(), attributes.end(), ZodivevErov::BytesLess{});
        if (spec.attributesOutOfDEROrder) std::reverse(attributes.begin(), attributes.end());
    }
    SignedAttributes result;
    // CMS signs the attributes under the universal SET tag (31), although the SignerInfo stores
    // them under [0] (A0). With `derSorted` the signed bytes are put in DER order whatever is
    // stored; otherwise they follow the stored order.
    result.signedBytes = spec.signedOrder == SignedOrder::derSorted
                             ? DER::setOf(attributes)
                             : DER::constructed(Identifier::universal(set), attributes);
    // This comes after `signedBytes` is built, so the indefinite length appears only in the stored
    // copy. The signature still covers the definite-length encoding, and a reader has to re-encode
    // the attribute to verify it.
    if (spec.indefiniteLengths && !attributes.empty()) attributes[0] = indefinite(attributes[0]);
    result.stored = DER::constructed(Identifier::contextSpecific(0), attributes);
    return result;
}

Bytes signerInfo(const SignedDataSpec& spec)
{
    // RFC 5652 ties the SignerInfo version to the identifier: 3 for a subject key identifier, 1
    // for issuer and serial.
    const bool byKeyID = spec.signerIdentifier == SignerIdentifierForm::subjectKeyIdentifier;
    std::vector<Bytes> fields{DER::integer(byKeyID ? 3 : 1),
                              signerIdentifier(spec.signer.der, spec.signerIdentifier),
                              digestAlgorithmIdentifier(spec.digest)};
    // Without signed attributes the signature covers the content directly. With them it covers the
    // attributes, which bind the content through messageDigest.
    Bytes signedBytes = spec.content;
    if (spec.signedAttributes) {
        SignedAttributes attributes = signedAttributes(spec);
        fields.push_back(std::move(attributes.stored));
        signedBytes = std::move(attributes.signedBytes);
    }
    // The private key comes from `signer.key`, while the identifier above comes from `signer.der`.
    // Nothing compares the two, so a mismatched pair still yields a complete SignerInfo.
    const Signature signature =
        signWith(spec.signer.key, spec.digest, spec.signatureForm, signedBytes);
    fields.push_back(signature.algorithm);
    fields.push_back(DER::octetString(signature.value));
    // The tokens become values of one unsigned attribute under [1]. They are added after signing
    // and lie outside the signed bytes, so a token can be made over the finished signature.
    if (!spec.signatureTimeStampTokens.empty()) {
        fields.push_back(DER::constructed(Identifier::contextSpecific(1),
                                          {signedAttribute({1, 2, 840, 113549, 1, 9, 16, 2, 14},
                                                           spec.signatureTimeStampTokens)}));
    }
    return DER::sequence(fields);
}

} // namespace

const CMSTestIdentities& cmsTestIdentities()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // each caller sees the same keys and certificates.
    static const CMSTestIdentities identities = [] {
        const auto spec = [](const char* name, TestKey key, std::int64_t serial) {
            CertificateSpec made;
            made.subject = {{"2.5.4.10", "Test PKI"}, {"2.5.4.3", name}};
            made.key = key;
            made.serial = serial;
            return made;
        };
        // The CA and the P-384 signer use different key indexes, 0 and 1, so they do not share a
        // key. The two P-256 identities are kept apart in the same way.
        CertificateSpec caSpec = spec("Test CA", {KeyKind::p384, 0}, 1);
        caSpec.isCA = true;
        caSpec.keyUsage = {"keyCertSign", "cRLSign"};
        const TestCertificate ca = makeCertificate(caSpec);
        CertificateSpec tsaSpec = spec("Time Stamping", {KeyKind::p256, 1}, 5);
        // OpenSSL's time-stamp verification wants the usage critical and alone
        tsaSpec.extraExtensions = {{"2.5.29.37", true, DER::sequence({oidOfNID(NID_time_stamp)})}};
        // The order follows the members of CMSTestIdentities. The last entry repeats the RSA
        // signer's key, issuer and serial 2 under another subject, so issuerAndSerialNumber cannot
        // tell the two apart, while a hash of the certificate can.
        return CMSTestIdentities{
            ca,
            makeCertificate(spec("RSA Signer", {KeyKind::rsa2048, 0}, 2), &ca),
            makeCertificate(spec("P-256 Signer", {KeyKind::p256, 0}, 3), &ca),
            makeCertificate(spec("P-384 Signer", {KeyKind::p384, 1}, 4), &ca),
            makeCertificate(tsaSpec, &ca),
            makeCertificate(spec("Other Signer", {KeyKind::rsa2048, 0}, 2), &ca),
        };
    }();
    return identities;
}

SignedDataSpec detachedSignature(const Bytes& content)
{
    SignedDataSpec spec;
    spec.signer = cmsTestIdentities().rsa;
    spec.content = content;
    return spec;
}

TimeStampSpec timeStampOver(const Bytes& data)
{
    TimeStampSpec spec;
    spec.authority = cmsTestIdentities().timeStamping;
    spec.imprintData = data;
    return spec;
}

Bytes withLastByteChanged(Bytes bytes)
{
    // Flipping the lowest bit always changes the octet and keeps the length. The input must not be
    // empty, since back() needs an element.
    bytes.back() ^= 0x01;
    return bytes;
}

Bytes signedAttribute(const ObjectIdentifier& type, const std::vector<Bytes>& values)
{
    return DER::sequence({oid(type), DER::constructed(Identifier::universal(set), values)});
}

Bytes digestOf(const Bytes& data, const std::string& digest)
{
    // The buffer starts at the largest digest size and is cut to the length OpenSSL reports, for
    // example 32 octets for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    required(
        EVP_Digest(data.data(), data.size(), out.data(), &length, digestNamed(digest), nullptr),
        "digest");
    out.resize(length);
    return out;
}

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT SignedData }
Bytes makeSignedData(const SignedDataSpec& spec)
{
    std::vector<Bytes> encapsulated{oid(spec.contentType)};
    // A detached signature leaves eContent out entirely, which differs from an empty OCTET STRING.
    // The content still goes into the digest through signerInfo.
    if (!spec.detached) {
        encapsulated.push_back(
            DER::constructed(Identifier::contextSpecific(0), {DER::octetString(spec.content)}));
    }
    std::vector<Bytes> certificates;
    if (spec.includeSignerCertificate) certificates.push_back(spec.signer.der);
    certificates.insert(certificates.end(), spec.certificates.begin(), spec.certificates.end());

    const Bytes info = signerInfo(spec);
    // RFC 5652 5.1: version 3 for a SignerInfo of version 3 or content other than id-data (an
    // RFC 3161 token's TSTInfo), else 1.
    const bool byKeyID = spec.signerIdentifier == SignerIdentifierForm::subjectKeyIdentifier;
    const bool data = spec.contentType == ObjectIdentifier{1, 2, 840, 113549, 1, 7, 1};
    // A time-stamp token has version 3 even when its signer is named by issuer and serial, because
    // its content type is not id-data. Replacing `encapsulatedContentInfo` changes only what is
    // written: the version still follows `contentType` and the digest still covers `content`.
    std::vector<Bytes> fields{DER::integer(byKeyID || !data ? 3 : 1),
                              DER::setOf({digestAlgorithmIdentifier(spec.digest)}),
                              spec.encapsulatedContentInfo ? *spec.encapsulatedContentInfo
                                                           : DER::sequence(encapsulated)};
    // The field is optional, so with no certificates it is left out rather than written as an
    // empty set.
    if (!certificates.empty()) {
        Bytes certificateSet = DER::constructed(Identifier::contextSpecific(0), certificates);
        fields.push_back(spec.indefiniteLengths ? indefinite(certificateSet) : certificateSet);
    }
    // The second entry is an identical copy of the first. The set is built with `constructed`,
    // which takes the entries as listed.
    std::vector<Bytes> infos{info};
    if (spec.secondSignerInfo) infos.push_back(info);
    fields.push_back(DER::constructed(Identifier::universal(set), infos));
    fields.insert(fields.end(), spec.trailingSignedDataElements.begin(),
                  spec.trailingSignedDataElements.end());

    Bytes signedData = DER::sequence(fields);
    // The conversion runs from the inside out. Each wrapper is built around a child that already
    // has its final form, so its length is right when `indefinite` parses it in turn.
    if (spec.indefiniteLengths) signedData = indefinite(signedData);
    Bytes wrapper = DER::constructed(Identifier::contextSpecific(0), {signedData});
    if (spec.indefiniteLengths) wrapper = indefinite(wrapper);
    const Bytes contentInfo = DER::sequence({oidOfNID(NID_pkcs7_signed), wrapper});
    return spec.indefiniteLengths ? indefinite(contentInfo) : contentInfo;
}

// The steps of `openssl cms -sign -binary -stream -outform DER`: a partial SignedData, the
// signer added, then finished and written while the content streams through.
namespace {

using CMSPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using BIOPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A partial detached SignedData with one SHA-256 signer and the signing time in place, so that
// OpenSSL does not take its clock's.
CMSPtr partialSignedData(const TestCertificate& signer, unsigned int flags,
                         std::chrono::sys_seconds signingTime)
{
    // CMS_add1_signer takes its own references to the certificate and the key, so both local
    // owners may be released when this function returns.
    const auto certificate = parsedCertificate(signer.der);
    const Bytes keyDER = privateKeyDER(signer.key);
    const unsigned char* p = keyDER.data();
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        required(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyDER.size())), "key"),
        &EVP_PKEY_free);
    // CMS_PARTIAL keeps the structure open: no signer, no content and no signature yet. The
    // callers finish it, one by streaming and the other with CMS_final.
    CMSPtr cms(required(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL), "CMS"),
               &CMS_ContentInfo_free);
    // The partial flag also keeps the signer from being signed at once, which would fix its
    // attributes before the signing time is added. The SignerInfo belongs to `cms` and is not
    // freed here.
    CMS_SignerInfo* signerInfo = required(
        CMS_add1_signer(cms.get(), certificate.get(), key.get(), EVP_sha256(), flags | CMS_PARTIAL),
        "signer");
    const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> time(
        required(ASN1_TIME_set(nullptr, signingTime.time_since_epoch().count()), "time"),
        &ASN1_TIME_free);
    // ASN1_TIME_set picks UTCTime up to 2049 and GeneralizedTime from 2050, so the type is read
    // from the value. The length -1 tells OpenSSL that the data is an ASN.1 object to copy, not
    // raw octets.
    required(
        CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_signingTime, time->type, time.get(), -1),
        "signing time");
    return cms;
}

BIOPtr contentBIO(ZodivevErov::ByteView content)
{
    // An empty view may have a null data pointer, which BIO_new_mem_buf refuses, so a static octet
    // stands in with length 0. The BIO reads the caller's memory without copying it, so `content`
    // must outlive it.
    static const unsigned char none = 0;
    return {required(BIO_new_mem_buf(content.empty() ? &none : content.data(),
                                     static_cast<int>(content.size())),
                     "input"),
            &BIO_free};
}

} // namespace

Bytes makeStreamedSignedData(const TestCertificate& signer, const Bytes& content,
                             std::chrono::sys_seconds signingTime)
{
    // CMS_STREAM selects the indefinite-length encoder, CMS_DETACHED keeps the content out of the
    // output, and CMS_BINARY stops the line-ending conversion that would alter the digested
    // octets.
    const unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_STREAM;
    const CMSPtr cms = partialSignedData(signer, flags, signingTime);
    const BIOPtr in = contentBIO(content);
    const BIOPtr out(required(BIO_new(BIO_s_mem()), "output"), &BIO_free);
    // The content is digested as it passes through, and the signature is made at the end of the
    // stream, so no CMS_final call is needed.
    required(i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), flags | CMS_PARTIAL),
             "streamed encoding");
    // The memory belongs to `out`, so it is copied before the BIO is freed.
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return Bytes(data, data + length);
}

Bytes makeOpenSSLSignedData(const TestCertificate& signer, ZodivevErov::ByteView content,
                            std::chrono::sys_seconds signingTime, bool cades)
{
    // CMS_NOSMIMECAP drops the S/MIME capabilities attribute, which the streamed variant keeps;
    // CMS_CADES adds signing-certificate-v2.
    const unsigned int flags =
        CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | (cades ? CMS_CADES : 0U);
    const CMSPtr cms = partialSignedData(signer, flags, signingTime);
    const BIOPtr in = contentBIO(content);
    // Digests the content, completes the attributes and signs. It must run before the encoding, as
    // the structure has no signature until then.
    required(CMS_final(cms.get(), in.get(), nullptr, flags), "final");
    return encode(i2d_CMS_ContentInfo, cms.get());
}

Bytes zeroPadded(const Bytes& cms, std::size_t reservedSize)
{
    // An exact fit is allowed and adds nothing. A 3000-octet CMS in a reservation of 8192 is
    // followed by 5192 zero octets.
    if (cms.size() > reservedSize) throw std::logic_error("the CMS does not fit the placeholder");
    Bytes padded = cms;
    padded.resize(reservedSize, 0x00);
    return padded;
}

// TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }
Bytes makeTimeStampToken(const TimeStampSpec& spec)
{
    // Policy and serial number 42 are constants, so tokens do not differ in them. The optional
    // fields, such as accuracy and nonce, are left out.
    const Bytes tstInfo = DER::sequence(
        {DER::integer(1), oid({1, 3, 6, 1, 4, 1, 99999, 1}),
         DER::sequence({digestAlgorithmIdentifier(spec.imprintDigest),
                        DER::octetString(digestOf(spec.imprintData, spec.imprintDigest))}),
         DER::integer(42), DER::generalizedTime(spec.genTime)});
    // `imprintDigest` hashes the stamped data, while `digest` serves the token's own signature, so
    // the two can differ. The signingTime attribute keeps the default of SignedDataSpec and does
    // not follow `genTime`.
    SignedDataSpec token;
    token.signer = spec.authority;
    token.content = tstInfo;
    // A token has to carry its TSTInfo, so the content is embedded as eContent.
    token.detached = false;
    token.contentType = ObjectIdentifier{1, 2, 840, 113549, 1, 9, 16, 1, 4};
    token.digest = spec.digest;
    token.signingCertificate = spec.signingCertificate;
    token.messageDigestOverride = spec.messageDigestOverride;
    token.includeSignerCertificate = spec.includeAuthorityCertificate;
    return makeSignedData(token);
}

} // namespace TestSupport
