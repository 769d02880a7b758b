/*
 * Builds a signing identity once per process and lets pdfsig sign PDF bytes with it. The test key
 * and certificates are packed as PKCS#12, imported into a fresh NSS database, and the database's
 * path is kept in the one signer object. Each signing call then writes its input to its own
 * temporary folder, runs pdfsig against that shared database and reads the output file back.
 */
#include "Support/PopplerSigner.hpp"

#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"

#include <memory>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace TestSupport {

namespace {

using ZodivevErov::Bytes;

// The nickname and transport password of the identity in the database.
constexpr const char* nickname = "signer";
constexpr const char* transportPassword = "PW";

// Judges by the exit code alone; the command's output is discarded.
bool succeeds(const std::string& command)
{
    return runCommand(command + " >/dev/null 2>&1").exitCode == 0;
}

// The RSA signer with its key and issuer as PKCS#12; absent when OpenSSL refuses a step.
std::optional<Bytes> identityPKCS12()
{
    const auto& identities = cmsTestIdentities();
    const Bytes key = privateKeyPKCS8(identities.rsa.key);
    // The d2i functions advance the pointer they are given, so they get a copy and the buffer's
    // own start is left alone.
    const unsigned char* keyAt = key.data();
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privateKey(
        d2i_AutoPrivateKey(nullptr, &keyAt, static_cast<long>(key.size())), EVP_PKEY_free);
    const auto certificate = [](const Bytes& der) {
        const unsigned char* at = der.data();
        return std::unique_ptr<X509, decltype(&X509_free)>(
            d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
    };
    const auto leaf = certificate(identities.rsa.der);
    const auto issuer = certificate(identities.ca.der);
    // Frees the stack but not the certificates in it: issuer keeps its own owner, and
    // sk_X509_pop_free here would free it twice.
    const auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
    const std::unique_ptr<STACK_OF(X509), decltype(freeStack)> chain(sk_X509_new_null(), freeStack);
    if (!privateKey || !leaf || !issuer || !chain || sk_X509_push(chain.get(), issuer.get()) == 0)
        return std::nullopt;
    // The zeros leave the encryption algorithms, iteration counts and key type at OpenSSL's
    // defaults.
    const std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(
        PKCS12_create(transportPassword, nickname, privateKey.get(), leaf.get(), chain.get(), 0, 0,
                      0, 0, 0),
        PKCS12_free);
    if (!bundle) return std::nullopt;
    // With a null output pointer i2d_PKCS12 allocates the buffer itself, so it is copied into the
    // result and then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(bundle.get(), &der);
    if (length <= 0) return std::nullopt;
    Bytes result(der, der + length);
    OPENSSL_free(der);
    return result;
}

// The NSS database holding the identity, in `folder`; false when a step fails.
bool makeDatabase(const std::filesystem::path& folder)
{
    const auto bundle = identityPKCS12();
    if (!bundle) return false;
    writeFile(folder / "identity.p12", *bundle);
    // The sql: prefix is part of the argument and tells the NSS tools which database format to
    // use, so it is quoted together with the path.
    const auto database = TestSupport::quoted("sql:" + (folder / "nss").string());
    std::filesystem::create_directory(folder / "nss");
    // The order matters: pk12util imports into the database that certutil has just created. The
    // import password must be the one the bundle was made with.
    return succeeds("certutil -N -d " + database + " --empty-password") &&
           succeeds("pk12util -i " + TestSupport::quoted(folder / "identity.p12") + " -d " +
                    database + " -W " + transportPassword);
}

} // namespace

const PopplerSigner* PopplerSigner::available()
{
    // The folder lives as long as the process; the signer only when the database was made.
    static const TemporaryDirectory folder;
    // Initialised once, even when several threads arrive together. A failure is remembered too, so
    // later calls return null without trying again. Being declared after the folder, the signer is
    // destroyed before it.
    static const std::optional<PopplerSigner> signer = []() -> std::optional<PopplerSigner> {
        for (const char* tool : {"pdfsig", "certutil", "pk12util"}) {
            if (!haveProgram(tool)) return std::nullopt;
        }
        if (!makeDatabase(folder.path())) return std::nullopt;
        return PopplerSigner(folder.path() / "nss");
    }();
    return signer ? &*signer : nullptr;
}

std::optional<Bytes> PopplerSigner::addSignature(const Bytes& file, const std::string& field) const
{
    std::string options = "-add-signature";
    if (!field.empty()) options += " -new-signature-field-name " + TestSupport::quoted(field);
    return run(file, options);
}

std::optional<Bytes> PopplerSigner::signField(const Bytes& file, const std::string& field) const
{
    return run(file, "-sign " + TestSupport::quoted(field));
}

std::optional<Bytes> PopplerSigner::run(const Bytes& file, const std::string& options) const
{
    // The folder is removed when this function returns, so the output has to be read into memory
    // before that.
    const TemporaryDirectory directory;
    const auto in = directory.path() / "in.pdf";
    const auto out = directory.path() / "out.pdf";
    writeFile(in, file);
    // pdfsig prints "NSS_Shutdown failed" and still exits 0; only its output file tells.
    if (!succeeds("pdfsig -nssdir " + TestSupport::quoted("sql:" + database_.string()) + " -nick " +
                  nickname + " " + options + " " + TestSupport::quoted(in) + " " +
                  TestSupport::quoted(out)) ||
        !std::filesystem::exists(out))
        return std::nullopt;
    return readFile(out);
}

} // namespace TestSupport
