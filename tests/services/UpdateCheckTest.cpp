/*
 * Exercises the update check from its parts to the whole: parsing a feed body, the URL rules of
 * HttpGet, then complete checks over real TLS. The TLS tests share one openssl child process that
 * serves files from a temporary folder, so a test chooses the reply by writing a file before it
 * starts a request. A check runs in a fixed order (start, wait, poll, drain the log), and its
 * outcome is read from the globals CurrentUpdateState, LatestVersion and LogHistory. Those globals
 * outlive a test, so the fixture resets them before each one.
 */
#include "services/UpdateCheck.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "services/Log.h"
#include "services/Services.h"
#include "tests/ChildProcess.h"
#include "tests/services/ServicesTestSupport.h"

// POSIX leaves the declaration of environ to the program; the fixture passes it on so that openssl
// runs with the environment of the test process.
extern char** environ;

namespace {

TEST(UpdateFeed, ReadsOnlyASafeLatestVersionString) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {R"({"latest_version": "1.9.0-do410v6"})", "1.9.0-do410v6"},
        {R"({"latest_version": "2.0.1", "notes": [1, 2]})", "2.0.1"},
        {R"({"version": "2.0"})", ""},
        {R"({"latest_version": 2})", ""},
        {R"(["latest_version", "2.0"])", ""},
        {R"({"latest_version": ""})", ""},
        {R"({"latest_version": "2.0\n<b>new</b>"})", ""},
        {R"({"latest_version": "2.0 beta"})", ""},
        {R"({"latest_version": "\u00e9"})", ""},
        {"{\"latest_version\": \"2.0\"} trailing", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseUpdateFeed(c.body), c.expected) << c.body;
    // The length limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_TRUE(IsVersionTextSafe(std::string(64, '9')));
    EXPECT_FALSE(IsVersionTextSafe(std::string(65, '9')));
}

TEST(HttpGet, RefusesEveryUrlThatIsNotHttps) {
    // Starts non-empty so that the first refusal shows that HttpGet clears the caller's old text
    // even when it fails.
    std::string body = "old";
    for (const char* url :
         {"http://127.0.0.1:1/qvz/version.json", "ftp://example.invalid/x", "https://", "", "file:///etc/passwd"}) {
        EXPECT_FALSE(HttpGet(url, body)) << url;
        EXPECT_TRUE(body.empty());
    }
}

// A local HTTPS server (openssl s_server serving files of a folder) with a certificate of a test
// certificate authority that only these tests trust.
class LocalHttpsFeed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder();
        const std::filesystem::path dir = folder_->Path();
        const std::string d = dir.string();
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KorvaneTestCA "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null "
            "2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext >/dev/null 2>&1";
        ASSERT_EQ(std::system(script.c_str()), 0);
        // Serve opens files under qvz with ofstream, which does not create missing folders.
        std::filesystem::create_directories(dir / "qvz");
        port_ = FreePort();
        const std::string port = std::to_string(port_);
        const std::string cert = (dir / "server.pem").string(), key = (dir / "server.key").string();
        std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                         port,      "-cert",    cert,     "-key", key};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With -WWW the server looks up requested paths from its working folder, so the child must
        // start in the temporary one: /qvz/version.json then reads qvz/version.json there.
        posix_spawn_file_actions_addchdir_np(&actions, d.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(TestProcess::SpawnTied(&server_, std::move(args), &actions, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it accepts a connection; bounded by attempts, not by a deadline.
        bool ready = false;
        // At most 600 tries with 50 ms between them, about 30 seconds of sleeping, before the
        // setup fails.
        for (int attempt = 0; attempt < 600 && !ready; ++attempt) {
            ready = CanConnect(port_);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(ready) << "openssl s_server did not start";
    }
    static void TearDownTestSuite() {
        // server_ is still 0 if setup stopped before the spawn, and kill with process id 0 would
        // signal the test's own process group. Waiting for the child makes sure it has ended
        // before its folder is deleted.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        SetHttpGetCaBundleForTests((folder_->Path() / "ca.pem").string());
        SetUpdateFeedUrlForTests(Url("/qvz/version.json"));
        CurrentUpdateState = UpdateState::Idle;
        LatestVersion.clear();
        // Draining comes before clearing, so that lines still queued by an earlier test do not
        // turn up in this test's history.
        DrainLogQueue();
        LogHistory.clear();
    }
    void TearDown() override {
        SetHttpGetCaBundleForTests({});
        SetUpdateFeedUrlForTests({});
    }

    static std::string Url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    static void Serve(const std::string& path, const std::string& body) {
        // The leading slash must go: appending an absolute path with the / operator would replace
        // the folder instead of extending it.
        std::ofstream(folder_->Path() / path.substr(1), std::ios::binary) << body;
    }
    // Waiting first means that a single poll finds the result; the log is drained last so that
    // lines from the whole check are in LogHistory when a test looks.
    static void RunCheck() {
        StartUpdateCheck();
        WaitForUpdateCheckResult();
        PollUpdateCheck();
        DrainLogQueue();
    }
    static bool Logged(const std::string& text) {
        for (const LogHistoryEntry& entry : LogHistory)
            if (entry.text == text) return true;
        return false;
    }

private:
    static int FreePort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The zeroed address asks for port 0, which lets the system choose a free port;
        // getsockname reads the choice back.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }
    static bool CanConnect(int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    static inline TemporaryFolder* folder_ = nullptr;
    static inline pid_t server_ = 0;
    static inline int port_ = 0;
};

TEST_F(LocalHttpsFeed, SameVersionIsUpToDate) {
    Serve("/qvz/version.json", R"({"latest_version": "1.9.0-do410v6"})");
    RunCheck();
    EXPECT_EQ(CurrentUpdateState, UpdateState::UpToDate);
    EXPECT_TRUE(LatestVersion.empty());
    EXPECT_TRUE(Logged("Checking for updates..."));
    EXPECT_TRUE(Logged("You're up to date."));
}

// Versions are compared for equality only: an older one is offered too.
TEST_F(LocalHttpsFeed, AnyOtherVersionIsAnUpdate) {
    Serve("/qvz/version.json", R"({"latest_version": "1.8.0"})");
    RunCheck();
    EXPECT_EQ(CurrentUpdateState, UpdateState::UpdateAvailable);
    EXPECT_EQ(LatestVersion, "1.8.0");
    EXPECT_TRUE(Logged("Update available: 1.8.0"));
}

// SetUp runs once per test, not per body, so the loop resets the state and the history itself.
// Otherwise Failed could be left over from the body before.
TEST_F(LocalHttpsFeed, UnusableFeedsFailWithoutALogLine) {
    for (const char* body : {R"({"version": "2.0"})", R"({"latest_version": 2})",
                             R"({"latest_version": "2.0\r\nSet-Cookie: x"})", "<html>"}) {
        Serve("/qvz/version.json", body);
        CurrentUpdateState = UpdateState::Idle;
        LogHistory.clear();
        RunCheck();
        EXPECT_EQ(CurrentUpdateState, UpdateState::Failed) << body;
        EXPECT_EQ(LogHistory.size(), 1u) << body;  // only "Checking for updates..."
    }
}

TEST_F(LocalHttpsFeed, BodySizeCapIsExact) {
    Serve("/qvz/exact.txt", std::string(65536, 'x'));
    Serve("/qvz/over.txt", std::string(65537, 'x'));
    std::string body;
    EXPECT_TRUE(HttpGet(Url("/qvz/exact.txt"), body));
    EXPECT_EQ(body.size(), 65536u);
    // One byte over the 65536 limit fails the request and also empties the body that the previous
    // call filled.
    EXPECT_FALSE(HttpGet(Url("/qvz/over.txt"), body));
    EXPECT_TRUE(body.empty());
}

TEST_F(LocalHttpsFeed, UntrustedCertificateFails) {
    Serve("/qvz/version.json", R"({"latest_version": "1.8.0"})");
    SetHttpGetCaBundleForTests({});  // the system's authorities do not know the test one
    std::string body;
    EXPECT_FALSE(HttpGet(Url("/qvz/version.json"), body));
}

}  // namespace
