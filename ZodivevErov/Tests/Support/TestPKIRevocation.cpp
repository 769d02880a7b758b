/*
 * Makes OCSP responses, CRLs and the certificates they speak about, and helps tests compare
 * results with OpenSSL's text output. makeOCSPResponse and makeCRL read the signer from DER, fill
 * an OpenSSL structure from the spec, sign it and only then swap in a raw r||s signature if asked,
 * since signing again would overwrite it. RevocationPKI::shared supplies one set of CAs and leaves
 * built on first use, and responder issues delegated OCSP certificates on demand. OpenSSL objects
 * are mostly held by owners that free them, and failed calls become exceptions through the two
 * `check` overloads.
 */
#include "Support/TestPKIRevocation.hpp"

#include "ZodivevErov/ASN1.hpp"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace TestSupport {
namespace {

// The free function is a template argument, so the deleter has no state and an Owned pointer is
// normally no larger than a raw one.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
template <typename T, auto Free> using Owned = std::unique_ptr<T, Deleter<Free>>;

using X509Ptr = Owned<X509, X509_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using GeneralizedTimePtr = Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>;

// The overload for calls that return an object: null means failure. It passes the pointer through,
// so a call can be checked and handed to an owner in one expression.
template <typename T> T* check(T* value, const char* what)
{
    if (value == nullptr) throw std::runtime_error(std::string("OpenSSL refused: ") + what);
    return value;
}

// The overload for status results. Zero and negatives both count as failure, as OpenSSL uses
// either, so calls that return a length or a count can be checked too.
void check(int result, const char* what)
{
    if (result <= 0) throw std::runtime_error(std::string("OpenSSL refused: ") + what);
}

X509Ptr readCertificate(const Bytes& der)
{
    const unsigned char* p = der.data();
    return X509Ptr(check(d2i_X509(nullptr, &p, static_cast<long>(der.size())), "certificate"));
}

KeyPtr readKey(TestKey key)
{
    // `p` points into `der`, so the octets need a named variable that lives through the parse.
    // d2i_AutoPrivateKey works out the algorithm from the DER, so RSA and EC keys share this path.
    const Bytes der = privateKeyDER(key);
    const unsigned char* p = der.data();
    return KeyPtr(
        check(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), "private key"));
}

const EVP_MD* digestNamed(const std::string& name)
{
    return check(EVP_get_digestbyname(name.c_str()), "digest name");
}

IntegerPtr integerWithContent(const Bytes& content)
{
    IntegerPtr integer(check(ASN1_INTEGER_new(), "INTEGER"));
    // The octets go in as the magnitude of a non-negative INTEGER, with no conversion from a
    // number. The encoder adds a leading zero octet when the top bit is set: 8F 12 34 is written
    // as 02 04 00 8F 12 34.
    check(ASN1_STRING_set(integer.get(), content.data(), static_cast<int>(content.size())),
          "INTEGER content");
    return integer;
}

TimePtr timeAt(Instant t)
{
    // Gives UTCTime up to 2049 and GeneralizedTime from 2050, which is the rule X.509 sets for the
    // dates in a CRL.
    return TimePtr(check(ASN1_TIME_set(nullptr, t.time_since_epoch().count()), "time"));
}

GeneralizedTimePtr generalizedTimeAt(Instant t)
{
    // OCSP defines its times as GeneralizedTime whatever the year, so timeAt cannot be used for
    // them.
    return GeneralizedTimePtr(
        check(ASN1_GENERALIZEDTIME_set(nullptr, t.time_since_epoch().count()), "time"));
}

template <typename Encode, typename T> Bytes encode(Encode i2d, T* value)
{
    // The first call, with a null output, only measures. The second writes into a buffer of that
    // size and moves `p` to its end, which is why `p` is separate from `out`.
    const int length = i2d(value, nullptr);
    check(length, "encoding");
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* p = out.data();
    i2d(value, &p);
    return out;
}

// The same ECDSA signature as r||s, each half padded to the curve's octet size.
void replaceWithRawECDSA(ASN1_BIT_STRING* signature, EVP_PKEY* key)
{
    const unsigned char* p = signature->data;
    // The parsed r and s are numbers of their own, so the BIT STRING they were read from can be
    // overwritten below.
    Owned<ECDSA_SIG, ECDSA_SIG_free> parsed(
        check(d2i_ECDSA_SIG(nullptr, &p, signature->length), "ECDSA signature"));
    // Rounds the key's bits up to whole octets: 32 for P-256 and 48 for P-384, so the raw value
    // has 64 or 96 octets.
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    Bytes raw(static_cast<std::size_t>(2 * half));
    // DER integers drop leading zeros, so r or s can be shorter than `half`. BN_bn2binpad fills up
    // on the left, which keeps the split between the halves at a fixed place.
    check(BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), raw.data(), half), "r");
    check(BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), raw.data() + half, half), "s");
    check(ASN1_BIT_STRING_set(signature, raw.data(), static_cast<int>(raw.size())), "raw r||s");
}

GENERAL_NAMES* uriNames(const std::vector<std::string>& uris)
{
    GENERAL_NAMES* names = check(GENERAL_NAMES_new(), "GeneralNames");
    for (const auto& uri : uris) {
        ASN1_IA5STRING* text = check(ASN1_IA5STRING_new(), "IA5String");
        check(ASN1_STRING_set(text, uri.data(), static_cast<int>(uri.size())), "URI");
        GENERAL_NAME* name = check(GENERAL_NAME_new(), "GeneralName");
        // The set0 call hands `text` to `name`, and the push below hands `name` to the list, so
        // freeing the list frees them all. The caller owns the returned list.
        GENERAL_NAME_set0_value(name, GEN_URI, text);
        check(sk_GENERAL_NAME_push(names, name), "GeneralNames push");
    }
    return names;
}

DIST_POINT_NAME* fullName(const std::vector<std::string>& uris)
{
    DIST_POINT_NAME* name = check(DIST_POINT_NAME_new(), "DistributionPointName");
    // 0 selects the fullName choice of the union; 1 would select a name relative to the CRL
    // issuer. The type has to match the union member that is filled, because OpenSSL reads it when
    // encoding and freeing.
    name->type = 0;
    name->name.fullname = uriNames(uris);
    return name;
}

int statusCode(IssuedStatus status)
{
    switch (status) {
    case IssuedStatus::good: return V_OCSP_CERTSTATUS_GOOD;
    case IssuedStatus::revoked: return V_OCSP_CERTSTATUS_REVOKED;
    case IssuedStatus::unknown: return V_OCSP_CERTSTATUS_UNKNOWN;
    }
    // Reached only by a value outside the enumerators; the switch covers each named one.
    return V_OCSP_CERTSTATUS_UNKNOWN;
}

void addSingleResponse(OCSP_BASICRESP* basic, const OCSPSingleSpec& single)
{
    const auto subject = readCertificate(single.subject);
    const auto issuer = readCertificate(single.issuer);
    // `serialContent` replaces the subject's serial, so a response can name a certificate that
    // does not exist or write the number in a chosen form. Otherwise the serial is duplicated,
    // because the owner frees it while `subject` keeps its own.
    IntegerPtr serial(
        single.serialContent
            ? integerWithContent(*single.serialContent).release()
            : check(ASN1_INTEGER_dup(X509_get0_serialNumber(subject.get())), "serial"));
    // A CertID does not hold the issuer's name or key but a hash of each, made with
    // `certIDDigest`, followed by the serial. Both therefore come from the issuer's certificate,
    // not from the subject's.
    Owned<OCSP_CERTID, OCSP_CERTID_free> id(check(
        OCSP_cert_id_new(digestNamed(single.certIDDigest), X509_get_subject_name(issuer.get()),
                         X509_get0_pubkey_bitstr(issuer.get()), serial.get()),
        "CertID"));
    const auto revoked = generalizedTimeAt(single.revokedAt);
    const auto thisUpdate = generalizedTimeAt(single.thisUpdate);
    // A null nextUpdate leaves the optional field out of the response.
    const GeneralizedTimePtr nextUpdate(
        single.nextUpdate ? generalizedTimeAt(*single.nextUpdate).release() : nullptr);
    // The revocation time is passed for `revoked` only, the one status that has a place for it,
    // and NOSTATUS omits the reason. OpenSSL copies the identifier and the times, so the local
    // owners free their own.
    check(OCSP_basic_add1_status(basic, id.get(), statusCode(single.status),
                                 OCSP_REVOKED_STATUS_NOSTATUS,
                                 single.status == IssuedStatus::revoked ? revoked.get() : nullptr,
                                 thisUpdate.get(), nextUpdate.get()),
          "single response");
}

} // namespace

Bytes makeOCSPResponse(const OCSPResponseSpec& spec)
{
    const auto signer = readCertificate(spec.signer.der);
    const auto key = readKey(spec.signer.key);
    const EVP_MD* digest = digestNamed(spec.signatureDigest);
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(check(OCSP_BASICRESP_new(), "basic"));
    for (const auto& single : spec.responses)
        addSingleResponse(basic.get(), single);
    for (const auto& der : spec.certificates) {
        // The add1 call takes its own reference, so the temporary certificate may be freed at the
        // end of this statement.
        check(OCSP_basic_add1_cert(basic.get(), readCertificate(der).get()), "certs");
    }
    // OCSP_NOCERTS stops OpenSSL from embedding the signer's certificate, so the response carries
    // exactly those listed in the spec. OCSP_RESPID_KEY names the responder by the hash of its key
    // instead of its subject name.
    const unsigned long flags = OCSP_NOCERTS | (spec.responderByKey ? OCSP_RESPID_KEY : 0UL);
    // This call also fills in the responder identifier and the signature algorithm, which the
    // second signing relies on. It fails when the key does not belong to the signer's certificate.
    check(OCSP_basic_sign(basic.get(), signer.get(), key.get(), digest, nullptr, flags), "sign");

    // OpenSSL stamps producedAt with the clock; pin it and sign again.
    auto* producedAt = const_cast<ASN1_GENERALIZEDTIME*>(OCSP_resp_get0_produced_at(basic.get()));
    // The getter exposes the field inside `basic`, so setting it changes the response data itself
    // and the signature just made no longer covers it.
    check(ASN1_GENERALIZEDTIME_set(producedAt, spec.producedAt.time_since_epoch().count()),
          "producedAt");
    auto* algorithm = const_cast<X509_ALGOR*>(OCSP_resp_get0_tbs_sigalg(basic.get()));
    auto* signature = const_cast<ASN1_BIT_STRING*>(OCSP_resp_get0_signature(basic.get()));
    // Encodes the changed response data again and writes the new algorithm and signature into the
    // same fields in place.
    check(ASN1_item_sign(ASN1_ITEM_rptr(OCSP_RESPDATA), algorithm, nullptr, signature,
                         OCSP_resp_get0_respdata(basic.get()), key.get(), digest),
          "re-sign");
    // This changes the signature value alone; the algorithm identifier still names ordinary ECDSA.
    // The signer needs an EC key, as the existing signature is parsed as a DER ECDSA value.
    if (spec.rawECDSASignature) replaceWithRawECDSA(signature, key.get());

    // The basic response is encoded into the outer structure at this point, so each change to it
    // has to come earlier.
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
        check(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()), "OCSPResponse"));
    return encode(i2d_OCSP_RESPONSE, response.get());
}

Bytes makeUnsuccessfulOCSPResponse(int status)
{
    // With no basic response the optional responseBytes are absent, so the result holds the status
    // alone, for example 3 for tryLater.
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
        check(OCSP_response_create(status, nullptr), "OCSPResponse"));
    return encode(i2d_OCSP_RESPONSE, response.get());
}

namespace {

void addIssuingDistributionPoint(X509_CRL* crl, const IssuingDistributionPointSpec& spec)
{
    Owned<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free> idp(
        check(ISSUING_DIST_POINT_new(), "IssuingDistributionPoint"));
    // All the URIs go into one distribution point name, as alternatives for the same place. `idp`
    // takes ownership and frees them.
    if (!spec.uris.empty()) idp->distpoint = fullName(spec.uris);
    // DER writes a BOOLEAN DEFAULT FALSE only when it is true (0xFF).
    idp->onlyuser = spec.onlyUserCerts ? 0xFF : 0;
    idp->onlyCA = spec.onlyCACerts ? 0xFF : 0;
    idp->onlyattr = spec.onlyAttributeCerts ? 0xFF : 0;
    idp->indirectCRL = spec.indirectCRL ? 0xFF : 0;
    if (spec.onlySomeReasons) {
        idp->onlysomereasons = check(ASN1_BIT_STRING_new(), "reasons");
        // Bit 1 of ReasonFlags is keyCompromise, counted from the top bit, so the content octets
        // are 06 40: six unused bits, then the flag.
        check(ASN1_BIT_STRING_set_bit(idp->onlysomereasons, 1, 1), "keyCompromise");
    }
    // The structure is encoded into the CRL, so `idp` is still freed here. The argument 1 marks
    // the extension critical, and the add mode fails if the CRL already has one of this type.
    check(X509_CRL_add1_ext_i2d(crl, NID_issuing_distribution_point, idp.get(), 1,
                                X509V3_ADD_DEFAULT),
          "issuing distribution point");
}

void addUnknownCriticalExtension(X509_CRL* crl)
{
    // The DER of an ASN.1 NULL, which gives the extension a well-formed value.
    static const unsigned char null[] = {0x05, 0x00};
    // The argument 1 accepts dotted numbers only, so the text is never looked up as a name.
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(
        check(OBJ_txt2obj("1.3.6.1.4.1.57264.99.1", 1), "extension oid"));
    Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(
        check(ASN1_OCTET_STRING_new(), "extension value"));
    check(ASN1_OCTET_STRING_set(value.get(), null, sizeof null), "extension value");
    Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
        check(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value.get()), "extension"));
    // The position -1 appends. The CRL stores a copy, and the local extension is freed on return.
    check(X509_CRL_add_ext(crl, extension.get(), -1), "add extension");
}

} // namespace

Bytes makeCRL(const CRLSpec& spec)
{
    const auto issuer = readCertificate(spec.issuer.der);
    const auto key = readKey(spec.issuer.key);
    Owned<X509_CRL, X509_CRL_free> crl(check(X509_CRL_new(), "CRL"));
    // The constant holds the encoded value 1, which stands for v2. Without this call the version
    // field stays absent, and that is how a v1 CRL is written.
    if (spec.version2) check(X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2), "version");
    // The CRL's issuer is the subject of the signing certificate, which is how a reader matches
    // the two.
    check(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())), "issuer");
    check(X509_CRL_set1_lastUpdate(crl.get(), timeAt(spec.thisUpdate).get()), "thisUpdate");
    if (spec.nextUpdate) {
        check(X509_CRL_set1_nextUpdate(crl.get(), timeAt(*spec.nextUpdate).get()), "nextUpdate");
    }
    for (const auto& entry : spec.revoked) {
        Owned<X509_REVOKED, X509_REVOKED_free> revoked(check(X509_REVOKED_new(), "entry"));
        // The setters for serial and date copy their arguments, so the temporaries can go at the
        // end of each statement.
        check(X509_REVOKED_set_serialNumber(revoked.get(),
                                            integerWithContent(entry.serialContent).get()),
              "entry serial");
        check(X509_REVOKED_set_revocationDate(revoked.get(), timeAt(entry.revokedAt).get()),
              "entry date");
        // The add0 call takes ownership, so the owner gives the entry up with release(); otherwise
        // it would be freed twice.
        check(X509_CRL_add0_revoked(crl.get(), revoked.release()), "add entry");
    }
    if (spec.deltaIndicator) {
        // The extension's value is the number of the base CRL that the delta builds on, here 1. It
        // is marked critical, so a reader that does not know deltas must not take this for a
        // complete list.
        const auto baseNumber = integerWithContent({0x01});
        check(X509_CRL_add1_ext_i2d(crl.get(), NID_delta_crl, baseNumber.get(), 1,
                                    X509V3_ADD_DEFAULT),
              "delta indicator");
    }
    if (spec.issuingDistributionPoint) {
        addIssuingDistributionPoint(crl.get(), *spec.issuingDistributionPoint);
    }
    if (spec.unknownCriticalExtension) addUnknownCriticalExtension(crl.get());
    // Signing comes after the last extension and entry, because the signature covers the whole
    // list.
    check(X509_CRL_sign(crl.get(), key.get(), digestNamed(spec.signatureDigest)), "sign CRL");
    if (spec.rawECDSASignature) {
        const ASN1_BIT_STRING* signature = nullptr;
        X509_CRL_get0_signature(crl.get(), &signature, nullptr);
        // The getter returns the CRL's own BIT STRING, so replacing its octets changes what is
        // encoded below. The signed part is left as it was.
        replaceWithRawECDSA(const_cast<ASN1_BIT_STRING*>(signature), key.get());
    }
    return encode(i2d_X509_CRL, crl.get());
}

RawExtension crlDistributionPoints(const std::vector<std::string>& uris)
{
    Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> points(
        check(CRL_DIST_POINTS_new(), "distribution points"));
    for (const auto& uri : uris) {
        DIST_POINT* point = check(DIST_POINT_new(), "distribution point");
        // Each URI gets a distribution point of its own, unlike the issuing distribution point
        // above, which puts them all in one name.
        point->distpoint = fullName({uri});
        check(sk_DIST_POINT_push(points.get(), point), "distribution point push");
    }
    // The result fits `extraExtensions` of a CertificateSpec. It is not critical, so readers that
    // do not use CRLs may ignore it.
    return {"2.5.29.31", false, encode(i2d_CRL_DIST_POINTS, points.get())};
}

const RevocationPKI& RevocationPKI::shared()
{
    static const RevocationPKI pki = [] {
        RevocationPKI p;
        const auto caSpec = [](const char* name, TestKey key, std::int64_t serial) {
            // The CAs are valid from 2020 to 2040, which encloses the leaves' default period of
            // 2024 to 2030. A leaf can thus be expired while its CA is still valid.
            return CertificateSpec{.subject = {{"2.5.4.3", name}},
                                   .key = key,
                                   .serial = serial,
                                   .notBefore = utc(2020, 1, 1),
                                   .notAfter = utc(2040, 1, 1),
                                   .isCA = true,
                                   .keyUsage = {"keyCertSign", "cRLSign"}};
        };
        // Key indexes from 70 up keep these keys apart from the low indexes used for the CMS
        // identities, as keys are shared by kind and index within the process.
        p.ca = makeCertificate(caSpec("Revocation CA", {KeyKind::p256, 70}, 100));
        p.otherCA = makeCertificate(caSpec("Other CA", {KeyKind::p256, 71}, 101));
        p.rsaCA = makeCertificate(caSpec("RSA Revocation CA", {KeyKind::rsa2048, 70}, 102));
        const auto leafSpec = [](const char* name, TestKey key, std::int64_t serial) {
            return CertificateSpec{.subject = {{"2.5.4.3", name}}, .key = key, .serial = serial};
        };
        // The two leaves differ in how their serial is encoded. 0x8F1234 has its top bit set and
        // needs a leading zero (00 8F 12 34), while 0x1234 is written as 12 34.
        p.leaf = makeCertificate(leafSpec("Leaf", {KeyKind::p256, 72}, 0x8F1234), &p.ca);
        p.plainLeaf = makeCertificate(leafSpec("Plain Leaf", {KeyKind::p256, 73}, 0x1234), &p.ca);
        // This leaf has a P-256 key of its own; RSA comes in through the CA that signs it.
        p.rsaLeaf = makeCertificate(leafSpec("RSA Leaf", {KeyKind::p256, 74}, 0x42), &p.rsaCA);
        return p;
    }();
    return pki;
}

TestCertificate RevocationPKI::responder(const TestCertificate& issuer,
                                         std::vector<std::string> extendedKeyUsage,
                                         std::chrono::sys_seconds notBefore,
                                         std::chrono::sys_seconds notAfter)
{
    // Every responder has the same key, subject and serial, so two of them differ only by issuer,
    // key usage and validity. An empty usage list gives a responder without the delegation
    // purpose.
    return makeCertificate({.subject = {{"2.5.4.3", "OCSP Responder"}},
                            .key = {KeyKind::p256, 75},
                            .serial = 0x0C5B,
                            .notBefore = notBefore,
                            .notAfter = notAfter,
                            .extendedKeyUsage = std::move(extendedKeyUsage)},
                           &issuer);
}

ZodivevErov::CMS::LightCertificate light(const Bytes& der)
{
    const auto node = ZodivevErov::ASN1::parse(der);
    // Parsing and reading fail with separate messages, so a broken fixture shows whether the DER
    // or the certificate structure was at fault.
    if (!node) throw std::runtime_error("test certificate does not parse");
    auto certificate = ZodivevErov::CMS::LightCertificate::make(*node);
    if (!certificate) throw std::runtime_error("test certificate does not read");
    return std::move(*certificate);
}

ZodivevErov::CMS::LightCertificate light(const TestCertificate& certificate)
{
    return light(certificate.der);
}

LabelledLines labelledLines(const std::string& text, const std::set<std::string>& labels)
{
    const auto trimmed = [](std::string_view v) {
        const auto first = v.find_first_not_of(" \t\r");
        // Blank text returns early, as there is no first or last character to measure a length
        // from.
        if (first == std::string_view::npos) return std::string();
        return std::string(v.substr(first, v.find_last_not_of(" \t\r") - first + 1));
    };
    LabelledLines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first colon followed by a space. Colons inside a time or a hex string stay
        // in the value, and a heading that ends in a bare colon is skipped.
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        auto label = trimmed(std::string_view(line).substr(0, colon));
        // The trimmed label must match exactly. "    Next Update: Mar  1 00:00:00 2024 GMT" gives
        // the label "Next Update" and the rest as its value. Repeated labels are all kept, in the
        // order of the text.
        if (labels.contains(label)) {
            out.emplace_back(std::move(label), trimmed(std::string_view(line).substr(colon + 2)));
        }
    }
    return out;
}

std::string opensslTimeText(std::chrono::sys_seconds time)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto f = ZodivevErov::ASN1::toTimeFields(time);
    const auto two = [](std::int64_t v) {
        return std::string(v < 10 ? "0" : "") + std::to_string(v);
    };
    // Months count from 1, hence the subtraction. The day is padded with a space but the clock
    // fields with a zero, as OpenSSL prints them: "Mar  1 09:05:00 2024 GMT".
    return std::string(months[f.month - 1]) + " " + (f.day < 10 ? " " : "") +
           std::to_string(f.day) + " " + two(f.hour) + ":" + two(f.minute) + ":" + two(f.second) +
           " " + std::to_string(f.year) + " GMT";
}

} // namespace TestSupport
