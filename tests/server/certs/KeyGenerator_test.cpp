#include "server/certs/KeyGenerator.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

const std::string kPass = "brindle";

CertInfo VantorLikeSubject() {
    return {"XX", "None", "None", "Vantor", "None", "127.0.0.1", "ftpd@localhost.invalid"};
}

struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

int GivePass(char* buf, int size, int, void* user) {
    const auto* pass = static_cast<const std::string*>(user);
    if (static_cast<int>(pass->size()) > size) return -1;
    std::memcpy(buf, pass->data(), pass->size());
    return static_cast<int>(pass->size());
}

Owned<EVP_PKEY> ReadPrivateKey(const std::string& pem, std::string pass) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, GivePass, &pass);
    BIO_free(bio);
    ERR_clear_error();
    return Owned<EVP_PKEY>(key);
}

Owned<EVP_PKEY> ReadPublicKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Owned<EVP_PKEY>(key);
}

Owned<X509> ReadCertificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Owned<X509>(cert);
}

std::vector<std::pair<int, std::string>> Entries(const X509_NAME* name) {
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_STRING* s = X509_NAME_ENTRY_get_data(e);
        out.emplace_back(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)),
                         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                     static_cast<size_t>(ASN1_STRING_length(s))));
    }
    return out;
}

const std::vector<std::pair<int, std::string>> kExpectedSubject = {
    {NID_countryName, "XX"},
    {NID_stateOrProvinceName, "None"},
    {NID_localityName, "None"},
    {NID_organizationName, "Vantor"},
    {NID_organizationalUnitName, "None"},
    {NID_commonName, "127.0.0.1"},
    {NID_pkcs9_emailAddress, "ftpd@localhost.invalid"},
};

class KeyGeneratorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keys_ = new GeneratedKeys;
        ok_ = GenerateKeysInMemory(VantorLikeSubject(), kPass, *keys_);
    }
    static void TearDownTestSuite() { delete keys_; }
    void SetUp() override { ASSERT_TRUE(ok_); }

    static GeneratedKeys* keys_;
    static bool ok_;
};
GeneratedKeys* KeyGeneratorTest::keys_ = nullptr;
bool KeyGeneratorTest::ok_ = false;

TEST_F(KeyGeneratorTest, PrivateKeyIsRsa2048UnderTripleDesAndOnlyOpensWithThePassPhrase) {
    const std::string& pem = keys_->privateKeyPem;
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(pem.find("Proc-Type: 4,ENCRYPTED\n"), std::string::npos);
    EXPECT_NE(pem.find("DEK-Info: DES-EDE3-CBC,"), std::string::npos);

    for (const char* wrong : {"", "Brindle", "brindl", "brindlee", "quosk"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(ReadPrivateKey(pem, wrong), nullptr);
    }
    Owned<EVP_PKEY> key = ReadPrivateKey(pem, kPass);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "e", &e), 1);
    Owned<BIGNUM> exponent(e);
    EXPECT_EQ(BN_get_word(e), 65537u);

    Owned<EVP_PKEY> pub = ReadPublicKey(keys_->publicKeyPem);
    EXPECT_EQ(keys_->publicKeyPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(pub.get(), key.get()), 1);
}

TEST_F(KeyGeneratorTest, CertificateIsSelfSignedV3WithSerialZeroFor365Days) {
    Owned<X509> cert = ReadCertificate(keys_->certificatePem);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_version(cert.get()), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 0);
    EXPECT_EQ(Entries(X509_get_subject_name(cert.get())), kExpectedSubject);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())),
              0);
    EXPECT_EQ(X509_get_ext_count(cert.get()), 0);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);

    int days = -1, secs = -1;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()),
                             X509_get0_notAfter(cert.get())),
              1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(secs, 0);
    time_t early = time(nullptr) - 600, late = time(nullptr) + 600;
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &early), 1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &late), -1);

    Owned<EVP_PKEY> key = ReadPrivateKey(keys_->privateKeyPem, kPass);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
}

TEST_F(KeyGeneratorTest, RequestCarriesSubjectChallengePasswordAndKey) {
    Owned<EVP_PKEY> key = ReadPrivateKey(keys_->privateKeyPem, kPass);
    ASSERT_NE(key, nullptr);
    Owned<X509_REQ> req(BuildCertificateRequest(key.get(), VantorLikeSubject(), kPass));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
    EXPECT_EQ(Entries(X509_REQ_get_subject_name(req.get())), kExpectedSubject);
    EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), key.get()), 1);

    const int at = X509_REQ_get_attr_by_NID(req.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(at, 0);
    X509_ATTRIBUTE* attr = X509_REQ_get_attr(req.get(), at);
    ASSERT_EQ(X509_ATTRIBUTE_count(attr), 1);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    ASSERT_NE(value, nullptr);
    const ASN1_STRING* s = value->value.asn1_string;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                          static_cast<size_t>(ASN1_STRING_length(s))),
              kPass);
}

TEST_F(KeyGeneratorTest, OverlongFieldsAreCutAndBadOnesFailCleanly) {
    CertInfo info = VantorLikeSubject();
    info.organization = std::string(79, 'O');
    info.orgUnit = std::string(79, 'U');
    std::string pem;
    ASSERT_TRUE(MakeSelfSignedCertificate(keys_->privateKeyPem, kPass, info, pem));
    Owned<X509> cert = ReadCertificate(pem);
    ASSERT_NE(cert, nullptr);
    const auto entries = Entries(X509_get_subject_name(cert.get()));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3].second, std::string(64, 'O'));
    EXPECT_EQ(entries[4].second, std::string(64, 'U'));

    info = VantorLikeSubject();
    info.country = "X";  // a country is exactly two letters
    EXPECT_FALSE(MakeSelfSignedCertificate(keys_->privateKeyPem, kPass, info, pem));
    EXPECT_TRUE(pem.empty());
    EXPECT_FALSE(
        MakeSelfSignedCertificate(keys_->privateKeyPem, "wrong", VantorLikeSubject(), pem));
    EXPECT_FALSE(MakeSelfSignedCertificate("not a key", kPass, VantorLikeSubject(), pem));
    EXPECT_FALSE(MakeSelfSignedCertificate("", kPass, VantorLikeSubject(), pem));
    EXPECT_EQ(ERR_peek_error(), 0u);

    GeneratedKeys none;
    none.certificatePem = "stale";
    EXPECT_FALSE(GenerateKeysInMemory(VantorLikeSubject(), "", none));
    EXPECT_TRUE(none.privateKeyPem.empty() && none.publicKeyPem.empty() &&
                none.certificatePem.empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

void SetTimeouts(int fd) {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TEST_F(KeyGeneratorTest, ServesTlsHandshakeThatTheClientVerifies) {
    Owned<EVP_PKEY> key = ReadPrivateKey(keys_->privateKeyPem, kPass);
    Owned<X509> cert = ReadCertificate(keys_->certificatePem);
    ASSERT_TRUE(key && cert);

    Owned<SSL_CTX> sctx(SSL_CTX_new(TLS_server_method()));
    Owned<SSL_CTX> cctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(sctx && cctx);
    // Level 2 refuses short RSA keys and MD5 signatures.
    SSL_CTX_set_security_level(sctx.get(), 2);
    SSL_CTX_set_security_level(cctx.get(), 2);
    ASSERT_EQ(SSL_CTX_use_certificate(sctx.get(), cert.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(sctx.get(), key.get()), 1);
    ASSERT_EQ(SSL_CTX_check_private_key(sctx.get()), 1);
    ASSERT_EQ(X509_STORE_add_cert(SSL_CTX_get_cert_store(cctx.get()), cert.get()), 1);
    SSL_CTX_set_verify(cctx.get(), SSL_VERIFY_PEER, nullptr);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    SetTimeouts(fds[0]);
    SetTimeouts(fds[1]);
    Owned<SSL> server(SSL_new(sctx.get()));
    Owned<SSL> client(SSL_new(cctx.get()));
    SSL_set_fd(server.get(), fds[0]);
    SSL_set_fd(client.get(), fds[1]);

    int accepted = 0;
    std::string received;
    std::thread peer([&] {
        accepted = SSL_accept(server.get());
        if (accepted != 1) return;
        char buf[16] = {};
        const int n = SSL_read(server.get(), buf, sizeof buf);
        if (n > 0) received.assign(buf, static_cast<size_t>(n));
        SSL_write(server.get(), "pong", 4);
    });
    const int connected = SSL_connect(client.get());
    char reply[8] = {};
    int n = 0;
    if (connected == 1) {
        SSL_write(client.get(), "ping", 4);
        n = SSL_read(client.get(), reply, sizeof reply);
    }
    peer.join();
    close(fds[0]);
    close(fds[1]);

    ASSERT_EQ(connected, 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(SSL_get_verify_result(client.get()), X509_V_OK);
    EXPECT_EQ(received, "ping");
    EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0), "pong");
    Owned<X509> seen(SSL_get1_peer_certificate(client.get()));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(X509_cmp(seen.get(), cert.get()), 0);
}

}  // namespace
}  // namespace orvex
