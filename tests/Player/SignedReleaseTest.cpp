// The whole road of a signed release, with the real programs: velmo-release makes a key and
// publishes a changed game module as a static site, Python's http.server serves it on a loopback
// address, and the real velmo-player boots on a package that trusts the key - downloading,
// verifying and running the new code, then running it from its cache - or refuses what it must
// refuse and enters the packaged baseline.
#include "Engine/Util/Crypto.h"
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "tests/Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

using Engine::Testing::ReadWholeFile;
using Engine::Testing::WriteWholeFile;

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A program run with its standard output and error in one pipe that the test reads.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        _fd = fds[0];
        ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until done(output) holds, the program closes its output, or the time is up.
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done(_output)) {
            if (_closed || Clock::now() > deadline) return false;
            pollfd p{_fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            Drain();
        }
        return true;
    }
    // Whatever has arrived so far.
    const std::string& Output() {
        Drain();
        return _output;
    }
    // Asks the program to end (SIGTERM, which the player takes as a quit), reads the rest and
    // gives its exit status.
    int Stop() {
        if (_pid <= 0) return _status;
        ::kill(_pid, SIGTERM);
        WaitFor([](const std::string&) { return false; }, std::chrono::seconds(15));
        int raw = 0;
        ::waitpid(_pid, &raw, 0);
        _pid = -1;
        ::close(_fd);
        _status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return _status;
    }

private:
    void Drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n > 0) {
                _output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) _closed = true;
            return;
        }
    }

    pid_t _pid = -1;
    int _fd = -1;
    int _status = -1;
    bool _closed = false;
    std::string _output;
};

struct ToolResult {
    int status;
    std::string output;
};

ToolResult RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), VELMO_RELEASE_TOOL);
    ChildProcess tool(args);
    tool.WaitFor([](const std::string&) { return false; }, std::chrono::seconds(30));
    const std::string output = tool.Output();
    return {tool.Stop(), output};
}

class SignedRelease : public ::testing::Test {
protected:
    static constexpr const char* ReleaseEntered = "[HotUpdateEntry] Start: signed release entered";
    static constexpr const char* BaselineEntered = "[HotUpdateEntry] Start: game module entered";

    void SetUp() override {
        fs::copy(VELMO_PACKAGE_DIR, Package(), fs::copy_options::recursive);
        _keyidA = Keygen("a");
        _keyidB = Keygen("b");
        Trust({"a"});
        StartServer();
        // The device's backend is the site: set in the preference file, as an operator does.
        WriteWholeFile(fs::path(Persistent()) / "preferences.json",
                  R"({"Velmo.BootstrapServerBaseUrl": ")" + _siteUrl + R"("})");
    }

    std::string In(std::string_view relative) const { return _dir.File(relative); }
    std::string Package() const { return In("package"); }
    std::string Persistent() const { return In("persistent"); }
    fs::path Site() const { return In("site"); }
    fs::path CacheFolder() const { return fs::path(Persistent()) / "HotUpdate/Code/android/1.0.0.0.1"; }

    std::string Keygen(const std::string& name) {
        const ToolResult r = RunTool({"keygen", "--out", In("keys/" + name)});
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output.substr(std::string("keyid: ").size(), 16);
    }
    // The package's trust file: the keys made under these names, merged.
    void Trust(const std::vector<std::string>& names) {
        Velmo::AOT::ReleaseTrust trust;
        for (const std::string& name : names) {
            Velmo::AOT::ReleaseTrust one;
            std::string error;
            ASSERT_TRUE(Velmo::AOT::ReleaseTrust::TryParse(ReadWholeFile(In("keys/" + name + "/release-keys.json")), one,
                                                           error));
            trust.keys.insert(trust.keys.end(), one.keys.begin(), one.keys.end());
        }
        WriteWholeFile(fs::path(Package()) / "release-keys.json", trust.ToJson());
    }
    // Code 1 for the package's shell 1.0.0, with the package's own metadata files, signed by the key.
    ToolResult Publish(const std::string& key) {
        const fs::path aot = fs::path(Package()) / "HotUpdateBaseline/android/AOT";
        ToolResult r = RunTool({"publish", "--site", Site().string(), "--assembly", VELMO_SIGNED_RELEASE_MODULE,
                                "--aot-meta", (aot / "RuRoviVevuzivad.Subsystem.aotmeta").string(), "--aot-meta",
                                (aot / "Engine.Networking.aotmeta").string(), "--app-version", "1.0.0",
                                "--code-version", "1", "--platform", "android", "--key",
                                In("keys/" + key + "/release-private-key.pem")});
        EXPECT_EQ(r.status, 0) << r.output;
        return r;
    }
    void StartServer() {
        fs::create_directories(Site());
        _server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.2", "--directory", Site().string()});
        std::smatch port;
        const std::regex serving("Serving HTTP on 127\\.0\\.0\\.2 port ([0-9]+)");
        ASSERT_TRUE(_server->WaitFor(
            [&](const std::string& out) { return std::regex_search(out, port, serving); }, std::chrono::seconds(20)))
            << _server->Output();
        _siteUrl = "http://127.0.0.2:" + port[1].str();
    }
    // Requests the site has answered for the release's code so far.
    std::size_t CodeRequests() { return Count(_server->Output(), "\"GET /cdn/android/1.0.0.0.1/code/"); }

    // One run of velmo-player until it is in the lobby or stopped in the boot scene; its output.
    std::string Boot() {
        ChildProcess player({VELMO_PLAYER, "--packaged-data", Package(), "--persistent-data", Persistent(), "--seconds",
                             "60"});
        const bool ended = player.WaitFor(
            [](const std::string& out) {
                return out.find("[Lobby] scene loaded") != std::string::npos ||
                       out.find("停留在 Boot") != std::string::npos;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended) << player.Output();
        const std::string output = player.Output();
        EXPECT_EQ(player.Stop(), 0) << output;
        return output;
    }
    // A refused answer: the fallback to the packaged baseline with the reason, nothing fetched.
    void ExpectBaselineAfter(const std::string& output, const std::string& reason) {
        EXPECT_THAT(output, HasSubstr("[BootUpdater] 热更失败，尝试包内基准：" + reason));
        EXPECT_THAT(output, HasSubstr(BaselineEntered));
        EXPECT_THAT(output, HasSubstr("[Lobby] scene loaded"));
        EXPECT_THAT(output, Not(HasSubstr(ReleaseEntered)));
    }

    Engine::Testing::TempDir _dir;
    std::unique_ptr<ChildProcess> _server;
    std::string _siteUrl;
    std::string _keyidA, _keyidB;
};

TEST_F(SignedRelease, FirstBootDownloadsVerifiesAndRunsTheNewCodeTheSecondRunsItFromTheCache) {
    const ToolResult published = Publish("a");
    EXPECT_THAT(published.output, HasSubstr("answer: api/v1/version signed by " + _keyidA + "\n"));
    EXPECT_THAT(published.output, HasSubstr("player 1.0.0: runs code 1 "));
    const ToolResult verified = RunTool({"verify", "--site", Site().string(), "--trust", In("keys/a/release-keys.json")});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "ok: 1.0.0.0.1_android signed by " + _keyidA + "\n");

    const std::string first = Boot();
    EXPECT_THAT(first, HasSubstr("[ReleaseVerification] 版本清单签名已校验，签名公钥 " + _keyidA));
    EXPECT_THAT(first, HasSubstr("[BootUpdater] 下载代码补丁 0 → 1"));
    EXPECT_THAT(first, HasSubstr(ReleaseEntered));
    EXPECT_THAT(first, HasSubstr("[Lobby] scene loaded"));
    EXPECT_EQ(CodeRequests(), 3u);
    EXPECT_TRUE(fs::exists(CacheFolder() / "release-envelope.json"));

    const std::string second = Boot();
    EXPECT_THAT(second, HasSubstr("[BootUpdater] 使用已下载的远端代码"));
    EXPECT_THAT(second, HasSubstr(ReleaseEntered));
    EXPECT_EQ(CodeRequests(), 3u);
}

TEST_F(SignedRelease, ReleaseSignedByAKeyThePackageDoesNotTrustIsRefused) {
    Publish("b");
    const std::string output = Boot();
    ExpectBaselineAfter(output, "版本清单未通过签名校验: no signature by a trusted key (signed by: " + _keyidB + ")");
    EXPECT_EQ(CodeRequests(), 0u);
}

TEST_F(SignedRelease, PayloadChangedAfterSigningIsRefused) {
    Publish("a");
    Velmo::AOT::ReleaseEnvelope envelope;
    std::string error;
    ASSERT_TRUE(Velmo::AOT::ReleaseEnvelope::TryRead(ReadWholeFile(Site() / "api/v1/version"), envelope, error));
    const auto at = envelope.payload.find("\"codeExternal\": false");
    ASSERT_NE(at, std::string::npos);
    envelope.payload.replace(at, 21, "\"codeExternal\": true ");
    WriteWholeFile(Site() / "api/v1/version", envelope.ToJson());

    const std::string output = Boot();
    ExpectBaselineAfter(output, "版本清单未通过签名校验: the signature by a trusted key does not verify");
    EXPECT_EQ(CodeRequests(), 0u);
}

TEST_F(SignedRelease, MetadataFileChangedOnTheServerFailsTheDownloadAndKeepsNothing) {
    Publish("a");
    WriteWholeFile(Site() / "cdn/android/1.0.0.0.1/code/AOT/Engine.Networking.aotmeta",
              "VELMO-AOT-METADATA 1\nassembly=Engine.Networking\nassembly=Other\nend\n");
    const ToolResult verified = RunTool({"verify", "--site", Site().string(), "--trust", In("keys/a/release-keys.json")});
    EXPECT_EQ(verified.status, 1);
    EXPECT_THAT(verified.output, HasSubstr("AOT/Engine.Networking.aotmeta does not match aotMetaSha256"));

    const std::string output = Boot();
    EXPECT_THAT(output, HasSubstr("[BootUpdater] AOT meta sha256 与清单不一致: Engine.Networking.aotmeta"));
    ExpectBaselineAfter(output, "代码热更下载/加载失败");
    EXPECT_FALSE(fs::exists(CacheFolder()));
}

TEST_F(SignedRelease, CachedFilesChangedOnDiskAreFetchedAgainNeverLoaded) {
    Publish("a");
    ASSERT_THAT(Boot(), HasSubstr(ReleaseEntered));
    ASSERT_EQ(CodeRequests(), 3u);

    // The cached code replaced by other code: not loaded, the release is fetched and verified again.
    WriteWholeFile(CacheFolder() / "Velmo.HotUpdate.dll", ReadWholeFile(fs::path(Package()) / "HotUpdateBaseline/android/Velmo.HotUpdate.dll"));
    const std::string second = Boot();
    EXPECT_THAT(second, Not(HasSubstr("使用已下载的远端代码")));
    EXPECT_THAT(second, HasSubstr(ReleaseEntered));
    EXPECT_EQ(CodeRequests(), 6u);

    // The kept answer replaced by one signed by a key the package does not trust.
    Velmo::AOT::ReleaseEnvelope envelope;
    std::string error;
    ASSERT_TRUE(Velmo::AOT::ReleaseEnvelope::TryRead(ReadWholeFile(CacheFolder() / "release-envelope.json"), envelope, error));
    envelope.signatures.clear();
    ASSERT_TRUE(envelope.TryAddSignature(_keyidB, ReadWholeFile(In("keys/b/release-private-key.pem")), error));
    WriteWholeFile(CacheFolder() / "release-envelope.json", envelope.ToJson());
    const std::string third = Boot();
    EXPECT_THAT(third, HasSubstr("[BootUpdater] 已缓存代码未通过签名校验: no signature by a trusted key"));
    EXPECT_THAT(third, HasSubstr(ReleaseEntered));
    EXPECT_EQ(CodeRequests(), 9u);
}

TEST_F(SignedRelease, PackageTrustingTwoKeysTakesTheReleaseSignedByTheSecond) {
    Trust({"a", "b"});
    Publish("b");
    const std::string output = Boot();
    EXPECT_THAT(output, HasSubstr("[ReleaseVerification] 版本清单签名已校验，签名公钥 " + _keyidB));
    EXPECT_THAT(output, HasSubstr(ReleaseEntered));
}

}  // namespace
