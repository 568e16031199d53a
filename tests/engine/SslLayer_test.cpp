#include "engine/SslLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPass = "quosk";

int RunProgram(std::vector<std::string> argv) {
    std::vector<char*> ptrs;
    for (auto& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Two key pairs made once for the whole run: an encrypted key with its certificate, and a second
// certificate that does not belong to the key.
struct Material {
    std::string key, cert, otherCert;
    bool ok = false;
};

const Material& Keys() {
    static Material m = [] {
        Material r;
        char tmpl[] = "/tmp/orvex-ssl-XXXXXX";
        if (!mkdtemp(tmpl)) return r;
        fs::path dir = tmpl;
        auto make = [&](const std::string& k, const std::string& c) {
            return RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout",
                               (dir / k).string(), "-out", (dir / c).string(), "-days", "1",
                               "-subj", "/CN=test", "-passout", "pass:" + kPass}) == 0;
        };
        if (make("k.pem", "c.pem") && make("k2.pem", "c2.pem")) {
            r.key = Slurp(dir / "k.pem");
            r.cert = Slurp(dir / "c.pem");
            r.otherCert = Slurp(dir / "c2.pem");
            r.ok = !r.key.empty() && !r.cert.empty() && !r.otherCert.empty();
        }
        fs::remove_all(dir);
        return r;
    }();
    return m;
}

class SslLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(SslLayer::InitLibrary());
        if (!Keys().ok) GTEST_SKIP() << "the openssl command could not make a key";
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    }
    void TearDown() override {
        SslLayer::Free(server_);
        SslLayer::Free(client_);
        for (int& fd : sv_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Server handshake on sv_[0] in a thread, client handshake on sv_[1] here.
    bool Handshake(const std::string& key, const std::string& pass, const std::string& cert,
                   int& serverReason, int& clientReason) {
        auto server = std::async(std::launch::async, [&] {
            return SslLayer::AcceptControl(sv_[0], key, pass, cert, server_, serverReason);
        });
        bool clientOk = SslLayer::Connect(sv_[1], clientReason, 2, client_);
        // A failed server side may leave the client waiting: unblock it.
        if (!clientOk) shutdown(sv_[0], SHUT_RDWR);
        bool serverOk = server.get();
        if (!serverOk && clientOk) shutdown(sv_[1], SHUT_RDWR);
        return serverOk && clientOk;
    }
    bool Handshake() {
        int a = 0, b = 0;
        return Handshake(Keys().key, kPass, Keys().cert, a, b);
    }

    int sv_[2] = {-1, -1};
    SslHandle server_, client_;
};

TEST_F(SslLayerTest, ControlHandshakeOwnsContextAndMovesLargeData) {
    ASSERT_TRUE(Handshake());
    EXPECT_TRUE(server_.Open());
    EXPECT_TRUE(server_.ownsCtx);
    EXPECT_TRUE(client_.ownsCtx);

    // Several records in both directions: Read must fill the whole buffer.
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    auto writer = std::async(std::launch::async,
                             [&] { return SslLayer::Write(client_, data.data(), data.size()); });
    std::string got(data.size(), '\0');
    EXPECT_EQ(SslLayer::Read(server_, got.data(), got.size()), static_cast<long>(data.size()));
    EXPECT_EQ(writer.get(), static_cast<long>(data.size()));
    EXPECT_EQ(got, data);

    // ReadSome returns what one record holds, never more than asked.
    ASSERT_EQ(SslLayer::Write(server_, "abcdef", 6), 6);
    char buf[4];
    EXPECT_EQ(SslLayer::ReadSome(client_, buf, sizeof buf), 4);
    EXPECT_EQ(SslLayer::Pending(client_), 2);
    EXPECT_EQ(SslLayer::ReadSome(client_, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
}

TEST_F(SslLayerTest, EveryEncryptionModeNegotiates) {
    for (unsigned mode : {2u, 3u, 7u}) {
        SslLayer::Free(server_);
        SslLayer::Free(client_);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        int sr = 0, cr = 0;
        auto server = std::async(std::launch::async, [&] {
            return SslLayer::AcceptControl(fds[0], Keys().key, kPass, Keys().cert, server_, sr);
        });
        EXPECT_TRUE(SslLayer::Connect(fds[1], cr, mode, client_)) << mode;
        EXPECT_TRUE(server.get()) << mode;
        SslLayer::Free(server_);
        SslLayer::Free(client_);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(SslLayerTest, BadKeyMaterialGivesItsReason) {
    struct Case {
        std::string key, pass, cert;
        int reason;
    } cases[] = {
        {Keys().key, "wrong", Keys().cert, 4},
        {Keys().key, "", Keys().cert, 4},
        {"-----BEGIN PRIVATE KEY-----\nnot a key\n", kPass, Keys().cert, 4},
        {Keys().key, kPass, "garbage", 6},
        {Keys().key, kPass, Keys().otherCert, 8},
    };
    for (const Case& c : cases) {
        SslHandle h;
        int reason = 0;
        EXPECT_FALSE(SslLayer::AcceptControl(sv_[0], c.key, c.pass, c.cert, h, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(h.Open());
    }
    SslHandle h;
    int reason = 0;
    EXPECT_FALSE(SslLayer::AcceptControl(-1, Keys().key, kPass, Keys().cert, h, reason));
    EXPECT_FALSE(SslLayer::AcceptControl(sv_[0], "", kPass, Keys().cert, h, reason));
    EXPECT_FALSE(SslLayer::AcceptControl(sv_[0], Keys().key, kPass, "", h, reason));
}

TEST_F(SslLayerTest, HandshakeFailsOnCleartextAndOnEarlyClose) {
    // A plain FTP command where a hello belongs.
    ASSERT_EQ(write(sv_[1], "USER anonymous\r\n", 16), 16);
    SslHandle h;
    int reason = 0;
    EXPECT_FALSE(SslLayer::AcceptControl(sv_[0], Keys().key, kPass, Keys().cert, h, reason));
    EXPECT_EQ(reason, 10);

    // The peer goes away before a single byte: the result is 0, which is a failure too.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(fds[1]);
    EXPECT_FALSE(SslLayer::AcceptControl(fds[0], Keys().key, kPass, Keys().cert, h, reason));
    EXPECT_EQ(reason, 10);
    int cr = 0;
    EXPECT_FALSE(SslLayer::Connect(fds[0], cr, 2, h));
    EXPECT_EQ(cr, 5);
    EXPECT_FALSE(h.Open());
    close(fds[0]);
}

TEST_F(SslLayerTest, BoundedAcceptGivesUpOnSilentPeerAndOnStop) {
    SslHandle h;
    int reason = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SslLayer::AcceptControlBounded(sv_[0], Keys().key, kPass, Keys().cert, h, reason,
                                                1, nullptr));
    EXPECT_EQ(reason, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    std::atomic<int> stop{1};
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SslLayer::AcceptControlBounded(sv_[0], Keys().key, kPass, Keys().cert, h, reason,
                                                30, &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A peer that sends its hello a byte at a time cannot stretch the handshake past the limit.
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        const char hello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
        for (size_t i = 0; dripping && i < sizeof hello - 1; ++i) {
            if (send(sv_[1], hello + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(400ms);
        }
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SslLayer::AcceptControlBounded(sv_[0], Keys().key, kPass, Keys().cert, h, reason,
                                                2, nullptr));
    EXPECT_EQ(reason, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    dripping = false;
    dripper.join();
    for (int& fd : sv_) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);

    // A peer that does speak gets its handshake, and the time-out is gone afterwards.
    std::atomic<int> go{0};
    auto server = std::async(std::launch::async, [&] {
        return SslLayer::AcceptControlBounded(sv_[0], Keys().key, kPass, Keys().cert, server_,
                                              reason, 30, &go);
    });
    int cr = 0;
    EXPECT_TRUE(SslLayer::Connect(sv_[1], cr, 3, client_));
    ASSERT_TRUE(server.get());
    timeval tv{1, 0};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(sv_[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
}

// A data connection must come from whoever holds the control connection's session: a fresh
// client is refused, one that resumes (as the alias client does) gets through.
TEST_F(SslLayerTest, DataHandshakeMustResumeControlSession) {
    ASSERT_TRUE(Handshake());
    // TLS 1.3 hands out its tickets after the handshake: one exchange lets the client take them.
    ASSERT_EQ(SslLayer::Write(server_, "x", 1), 1);
    char c;
    ASSERT_EQ(SslLayer::Read(client_, &c, 1), 1);
    for (bool resume : {false, true}) {
        int dv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dv), 0);
        SslHandle data, peer;
        int reason = 0, cr = 0;
        auto server = std::async(std::launch::async, [&] {
            return SslLayer::AcceptData(dv[0], server_, data, reason, 5000, true);
        });
        SslLayer::Connect(dv[1], cr, 2, peer, resume ? &client_ : nullptr);
        EXPECT_EQ(server.get(), resume);
        EXPECT_EQ(reason, resume ? 0 : SslLayer::kNotResumed);
        SslLayer::Free(data);
        SslLayer::Free(peer);
        close(dv[0]);
        close(dv[1]);
    }
}

TEST_F(SslLayerTest, DataHandshakeBorrowsControlContext) {
    ASSERT_TRUE(Handshake());
    int dv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dv), 0);
    SslHandle data, peer;
    int reason = 0, cr = 0;
    auto server = std::async(std::launch::async,
                             [&] { return SslLayer::AcceptData(dv[0], server_, data, reason); });
    ASSERT_TRUE(SslLayer::Connect(dv[1], cr, 2, peer));
    ASSERT_TRUE(server.get());
    EXPECT_FALSE(data.ownsCtx);
    EXPECT_EQ(data.ctx, nullptr);
    // Nothing waits unread at the client after the handshake: a client that only sends and then
    // closes must end with a FIN, not with a reset that drops the last data at the server.
    char peek;
    EXPECT_EQ(recv(dv[1], &peek, 1, MSG_PEEK | MSG_DONTWAIT), -1);

    // The control side ends first; the data connection still works and closes on its own.
    SslLayer::Close(server_);
    EXPECT_FALSE(server_.Open());
    ASSERT_EQ(SslLayer::Write(data, "payload", 7), 7);
    char buf[16];
    EXPECT_EQ(SslLayer::ReadSome(peer, buf, sizeof buf), 7);
    SslLayer::Close(data);
    EXPECT_EQ(SslLayer::Read(peer, buf, sizeof buf), 0);
    SslLayer::Free(peer);
    close(dv[0]);
    close(dv[1]);

    SslHandle none;
    EXPECT_FALSE(SslLayer::AcceptData(dv[0], none, data, reason));
    EXPECT_EQ(reason, 11);
    EXPECT_FALSE(SslLayer::AcceptData(-1, client_, data, reason));
    EXPECT_EQ(reason, 11);
}

TEST_F(SslLayerTest, LinesArriveOneAtATimeWithTheRestPending) {
    ASSERT_TRUE(Handshake());
    // Two commands in one record: after the first line the second is already decrypted.
    ASSERT_EQ(SslLayer::Write(client_, "PBSZ 0\r\nPROT P\r\nLONGLINE\n", 25), 25);
    std::string line;
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 1024), 7);
    EXPECT_EQ(line, "PBSZ 0\r\n");
    EXPECT_GT(SslLayer::Pending(server_), 0);
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 1024), 7);
    EXPECT_EQ(line, "PROT P\r\n");
    // A small buffer stops after size-1 bytes; the rest follows in the next call.
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 5), 4);
    EXPECT_EQ(line, "LONG");
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 1024), 4);
    EXPECT_EQ(line, "LINE\n");

    // A last line without a line feed, then the end of data.
    ASSERT_EQ(SslLayer::Write(client_, "QUIT", 4), 4);
    SslLayer::Close(client_);
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 1024), 4);
    EXPECT_EQ(line, "QUIT");
    EXPECT_EQ(SslLayer::ReadLine(server_, line, 1024), 0);
    EXPECT_EQ(SslLayer::Pending(server_), 0);
}

TEST_F(SslLayerTest, WriteLineEndsAtTheFirstLineFeed) {
    ASSERT_TRUE(Handshake());
    EXPECT_EQ(SslLayer::WriteLine(server_, "abc"), 4);
    EXPECT_EQ(SslLayer::WriteLine(server_, "one\ntwo\n"), 4);
    EXPECT_EQ(SslLayer::WriteLine(server_, "end\n"), 4);
    EXPECT_EQ(SslLayer::WriteLine(server_, ""), 1);
    char buf[13];
    ASSERT_EQ(SslLayer::Read(client_, buf, sizeof buf), 13);
    EXPECT_EQ(std::string(buf, sizeof buf), "abc\none\nend\n\n");
}

TEST_F(SslLayerTest, PeerDroppingWithoutCloseNotifyEndsTheData) {
    ASSERT_TRUE(Handshake());
    ASSERT_EQ(SslLayer::Write(client_, "upload-bytes", 12), 12);
    // The socket goes away without a TLS shutdown, as many clients end an upload.
    SslLayer::Free(client_);
    shutdown(sv_[1], SHUT_RDWR);
    char buf[64];
    EXPECT_EQ(SslLayer::Read(server_, buf, sizeof buf), 12);
    EXPECT_EQ(SslLayer::Read(server_, buf, sizeof buf), 0);
    EXPECT_EQ(SslLayer::ReadSome(server_, buf, sizeof buf), 0);
}

// A connected TCP pair on loopback, where poll's idea of room differs from a socketpair's.
bool TcpPair(int fds[2]) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = l >= 0 && bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(l, 1) == 0 && getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    fds[1] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && fds[1] >= 0 && connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fds[0] = ok ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (l >= 0) close(l);
    return ok && fds[0] >= 0;
}

TEST_F(SslLayerTest, CloseNotifyFollowsDataTheReaderHasYetToTake) {
    close(sv_[0]);
    close(sv_[1]);
    ASSERT_TRUE(TcpPair(sv_));
    int fixed = 65536;  // no autotuning: the room poll() reports stays as it is
    ASSERT_EQ(setsockopt(sv_[0], SOL_SOCKET, SO_SNDBUF, &fixed, sizeof fixed), 0);
    ASSERT_TRUE(Handshake());
    // Queue data until poll() no longer reports room, as at the end of a big download.
    const std::string chunk(16384, 'd');
    size_t sent = 0;
    for (int i = 0; i < 100000; ++i) {
        pollfd p{sv_[0], POLLOUT, 0};
        if (poll(&p, 1, 0) != 1) break;
        ASSERT_EQ(SslLayer::Write(server_, chunk.data(), chunk.size()), 16384);
        sent += chunk.size();
    }
    SslLayer::Close(server_);
    shutdown(sv_[0], SHUT_WR);  // as the socket's close would

    // A strict reader, as most clients are: an end without close_notify is an error.
    SSL_clear_options(client_.ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    size_t got = 0;
    char buf[65536];
    long n;
    while ((n = SslLayer::Read(client_, buf, sizeof buf)) > 0) got += n;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(SSL_get_shutdown(client_.ssl) & SSL_RECEIVED_SHUTDOWN);
}

TEST_F(SslLayerTest, CloseDoesNotWaitForAPeerThatStoppedReading) {
    ASSERT_TRUE(Handshake());
    // The peer reads nothing and the socket's send buffer is full to the last byte.
    std::string block(65536, 'x');
    for (int i = 0; i < 10000; ++i) {
        if (send(sv_[0], block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    }
    while (send(sv_[0], block.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
    }

    auto closing = std::async(std::launch::async, [&] { SslLayer::Close(server_); });
    bool done = closing.wait_for(10s) == std::future_status::ready;
    if (!done) shutdown(sv_[1], SHUT_RDWR);  // release the stuck writer before failing
    closing.get();
    EXPECT_TRUE(done);
    EXPECT_FALSE(server_.Open());
}

TEST(SslLayerNoHandle, EveryOperationRefusesAMissingHandle) {
    SslHandle h;
    char buf[4];
    std::string line;
    EXPECT_EQ(SslLayer::Read(h, buf, sizeof buf), -1);
    EXPECT_EQ(SslLayer::ReadSome(h, buf, sizeof buf), -1);
    EXPECT_EQ(SslLayer::ReadLine(h, line, 16), -1);
    EXPECT_EQ(SslLayer::Write(h, "x", 1), -1);
    EXPECT_EQ(SslLayer::WriteLine(h, "x"), -1);
    EXPECT_EQ(SslLayer::Pending(h), 0);
    SslLayer::Shutdown(h);
    SslLayer::Close(h);
    SslLayer::Free(h);
    EXPECT_FALSE(h.Open());
    int reason = 0;
    EXPECT_FALSE(SslLayer::Connect(-1, reason, 2, h));
}

}  // namespace
}  // namespace orvex
