// vantorel-tool bridge, run as a child process with its standard streams on pipes, the way a script or a
// browser-driven test talks to it: calls and answers as JSON lines, and a process killed mid-install.
// Linux only: the pipes are driven with POSIX calls.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/delivery/manifest.h"
#include "platform/sha256.h"
#include "support/content.h"
#include "support/eventually.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"
#include "support/zip_craft.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::TempDir;

/// The bridge tool on two pipes. Killed with SIGKILL when the object dies, should it still run.
class BridgeProcess {
public:
    // Makes one pipe for each direction and starts the tool with its input and output on them. Its
    // error stream stays the test's own. The words are put together before the fork, so both
    // processes have them.
    explicit BridgeProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        // With O_CLOEXEC the four pipe ends close in the child at execv, while the copies made by
        // dup2 stay open as streams 0 and 1. Without it the child would hold a write end of its
        // own input and never see that input end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string exe = test::program_path("vantorel-tool").string();
        std::vector<std::string> words = {exe, "bridge"};
        words.insert(words.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // The array points into words, so it is built only once words is complete, and execv
            // needs the null pointer that ends it.
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's two ends are closed here by now. Were the write end of its output still open
        // in this process, a read would never report the end of the output after the child has
        // gone.
        m_in = in[1];
        m_out = out[0];
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;
    // A child already waited for must not be signalled again, since the system may have given its
    // pid to another process. m_reaped guards that, and waitpid leaves no zombie behind.
    ~BridgeProcess() {
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }

    // dump() without an indent writes no raw line break, so the one added here is what ends the
    // message.
    void send(const Json& call) {
        const std::string line = call.dump() + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("cannot write to the bridge");
    }
    /// The next line of output, or nothing when none came within `limit`.
    std::optional<Json> next(std::chrono::milliseconds limit = 60s) {
        // The deadline is fixed once, so output that trickles in without a line end cannot stretch
        // the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // The buffer is looked at before the pipe, because one read can bring several lines.
            // The rest stays in m_buffer for the next call, which may then return without reading.
            if (const auto eol = m_buffer.find('\n'); eol != std::string::npos) {
                const std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 1);
                return Json::parse(line);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pfd{m_out, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to stop.
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // The end of the output also gives nothing, so a caller cannot tell it from a timeout.
            // An unfinished last line stays in the buffer.
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    /// Sends a call and answers the answer with its id; other lines that come first are kept aside.
    Json call(const std::string& op, const Json& args = Json::array()) {
        // Ids count from 1 for each new process, which the first test relies on when it compares a
        // whole answer.
        const int id = ++m_id;
        send({{"id", id}, {"op", op}, {"args", args}});
        // Each line waited for has the full default limit of next(), so lines that keep coming
        // prolong the wait.
        while (auto line = next()) {
            // Events carry no id, so the key is checked before it is compared.
            if (line->contains("id") && (*line)["id"] == id) return *line;
            aside.push_back(*line);
        }
        throw std::runtime_error("no answer to " + op);
    }
    void close_input() {
        ::close(m_in);
        // The destructor closes m_in only when it is not negative, so this keeps it from closing
        // the same number twice.
        m_in = -1;
    }
    // Returns only when the process is gone, so files read afterwards can no longer be changed by
    // it.
    void kill() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }
    // Waits without a limit, so close_input() comes first in the tests: the end of its input is
    // what lets the bridge finish. An end by a signal gives -1.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<Json> aside;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_id = 0;
    bool m_reaped = false;
    std::string m_buffer;
};

// The sandbox sets the environment variables that a child inherits at its fork, so a Player has to
// exist before the BridgeProcess is started.
struct Player {
    test::UserSandbox dir;
    Player() { test::write_file(dir / "launcher/vantorel-launcher", "launcher"); }
};

// Asks every 50 ms and returns the first job that is no longer active, whether it succeeded or
// not. The caller checks how it ended.
Json poll_until_done(BridgeProcess& bridge) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Json job = bridge.call("poll")["value"];
        if (!job["active"].get<bool>()) return job;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the job did not end");
}

TEST(BridgeTool, AnswersOneLinePerCallAndReportsTheWindowGoing) {
    Player player;
    const fs::path games = player.dir / "games";
    BridgeProcess bridge({"--folder", games.string(), "--cdn", "https://127.0.0.1:9/"});
    // This is the first call on a new process, hence id 1. The folder given by --folder comes back
    // with the game's own folder name added.
    EXPECT_EQ(bridge.call("browse"),
              Json::parse(R"({"id":1,"ok":true,"value":")" + utf8_of(games / "Vantorel") + "\"}"));
    EXPECT_EQ(bridge.call("browse")["value"], "");  // no more scripted answers: cancelled
    // The braces make a JSON array holding the number 1, where install expects a path as text.
    const Json refused = bridge.call("install", {1});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "install: path must be text, not a number.");
    // This goes out as a quoted JSON string, not as a call object. It has no id to match, so the
    // answer is read with next() instead of call().
    bridge.send("not json");
    EXPECT_EQ((*bridge.next())["ok"], false);
    EXPECT_EQ(bridge.call("state")["value"]["app"]["version"], "1.1.3");
    const Json closed = bridge.call("close");
    EXPECT_EQ(closed["ok"], true);
    // The event came before the answer to close, so call() put it aside. A count of one also shows
    // that no earlier call had a stray line before its answer.
    ASSERT_EQ(bridge.aside.size(), 1u);
    EXPECT_EQ(bridge.aside[0], Json::parse(R"({"event":"window_destroyed"})"));
    // The process still answers after its window has gone. It ends only once its input is closed.
    EXPECT_EQ(bridge.call("minimize")["ok"], false);
    bridge.close_input();
    EXPECT_EQ(bridge.wait(), 0);
}

TEST(BridgeTool, AnInstallKilledMidwayIsRepairedByTheNextInstall) {
    Player player;
    TempDir cdn;
    // At 64 KiB a chunk, the 1,500,000 bytes make 22 full chunks and a last one of 58,208 bytes.
    const test::Files files = {{"Data/big.MPQ", test::pattern(1'500'000, 5)}, {"Wow.exe", "client"}};
    const core::delivery::Manifest manifest = test::publish(cdn / "www", files, 64 * 1024);
    test::write_file(cdn / "www/manifest.json", core::delivery::to_json(manifest));
    test::FaultServer server(cdn / "www");
    // The fifth chunk is slow the first time, so the process is killed in the middle of the download.
    const std::string slow = std::string("/").append(core::delivery::chunk_path(manifest.files[0].chunks[4]));
    // The stall applies once, so the second install is not held up by it. The chunk is taken from
    // files[0], which has to be the big file.
    server.fail(slow, test::Fault{.stall_seconds = 6, .times = 1});
    const std::vector<std::string> args = {"--cdn",     server.url("/"),
                                           "--ca-file", server.ca_file().string(),
                                           "--self",    (player.dir / "launcher/vantorel-launcher").string()};
    const fs::path root = player.dir / "games/Vantorel";
    // The chunks whose bytes stand complete in the half-written file.
    const auto written = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        if (!fs::exists(root / "Data/big.MPQ.part", ec)) return found;
        const std::string part = test::read_file(root / "Data/big.MPQ.part");
        const core::delivery::FileRecord& big = manifest.files[0];
        // A chunk counts when the file reaches its full end and its hash matches, so a gap or a
        // part-written chunk is left out. The short last chunk is never counted: 23 * 65,536 is
        // 1,507,328, more than the file's size.
        for (std::size_t i = 0; i < big.chunks.size(); ++i)
            if (part.size() >= (i + 1) * manifest.chunk_size &&
                core::delivery::sha256(std::string_view(part).substr(i * manifest.chunk_size,
                                                                     manifest.chunk_size)) == big.chunks[i])
                found.push_back(std::string("/").append(core::delivery::chunk_path(big.chunks[i])));
        return found;
    };
    {
        BridgeProcess bridge(args);
        // The answer says only that the job has started; the download goes on behind it.
        ASSERT_EQ(bridge.call("install", {root.string(), false})["value"]["ok"], true);
        // Progress moves as bytes arrive, before any chunk is whole: the kill waits for a whole chunk
        // in the file, while the fifth is held back.
        ASSERT_TRUE(test::eventually([&] { return !written().empty(); }, 120s));
        bridge.kill();
    }
    EXPECT_NE(core::delivery::file_sha256(root / "Data/big.MPQ.part").size(),
              0u);  // a half-written file is left
    // The chunks that reached the half-written file are not fetched again.
    const std::vector<std::string> reached = written();
    // With an empty list the loop at the end would check nothing and still pass.
    EXPECT_FALSE(reached.empty());

    BridgeProcess bridge(args);
    ASSERT_EQ(bridge.call("install", {root.string(), false})["value"]["ok"], true);
    const Json job = poll_until_done(bridge);
    EXPECT_EQ(job["finished"], "install") << job.dump();
    for (const core::delivery::FileRecord& f : manifest.files)
        EXPECT_EQ(core::delivery::file_sha256(root / f.path), f.sha256) << f.path;
    EXPECT_FALSE(fs::exists(root / "Data/big.MPQ.part"));
    EXPECT_EQ(bridge.call("state")["value"]["local_version"], manifest.version);
    // The count covers both runs, so 1 means the first run's fetch was the only one.
    for (const std::string& chunk : reached) EXPECT_EQ(server.count(chunk), 1) << chunk;
}

TEST(BridgeTool, InstallsListsAndRemovesAnAddonFromTheCatalogue) {
    Player player;
    const std::string archive =
        test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300"}, {"Alpha/a.lua", "a"}});
    test::write_file(player.dir / "www/alpha.zip", archive);
    test::HttpsServer server(player.dir / "www");
    // The catalogue holds the archive's full address, so it can be written only once the server is
    // up and its address known. The hash is taken from the same bytes that are served.
    test::write_file(player.dir / "www/addons.json",
                     R"([{"id": "alpha", "version": "2.0", "url": ")" + server.url("/alpha.zip") +
                         R"(", "sha256": ")" + platform::to_hex(platform::sha256_digest(archive)) + "\"}]");
    const fs::path root = player.dir / "games/Vantorel";
    test::write_file(root / "Wow.exe", "game");
    BridgeProcess bridge({"--cdn", server.url("/"), "--ca-file", server.ca_file().string()});
    // addon_install and addon_remove name only the addon, so the game folder has to be set first.
    ASSERT_EQ(bridge.call("set_setting", {"install_root", root.string()})["value"]["ok"], true);
    // The two files are Alpha.toc and a.lua, both in the one folder Alpha.
    EXPECT_EQ(bridge.call("addon_install", {"alpha"})["value"],
              Json::parse(R"({"ok": true, "installed": {"id": "alpha", "folders": ["Alpha"], "files": 2}})"));
    const Json listed = bridge.call("addon_list")["value"];
    EXPECT_EQ(listed["addons"][0]["installed"], true) << listed.dump();
    EXPECT_EQ(listed["addons"][0]["installed_version"], "2.0");
    EXPECT_EQ(bridge.call("addon_remove", {"alpha"})["value"], Json::parse(R"({"ok": true})"));
    // The folder itself is checked, not just the answer.
    EXPECT_FALSE(fs::exists(root / "Interface/AddOns/Alpha"));
    bridge.close_input();
    EXPECT_EQ(bridge.wait(), 0);
}

}  // namespace
}  // namespace vtl::tools

#endif  // _WIN32
