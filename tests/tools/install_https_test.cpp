// vantorel-tool install from a chunk store served over HTTPS, as a player's machine would fetch it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/manifest.h"
#include "support/child_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace vtl::tools {
namespace {

const std::string TOOL = std::string(VTL_BIN_DIR) + "/vantorel-tool";

struct ToolRun {
    int code;
    std::string output;
};

ToolRun _tool(const test::TempDir& dir, const std::vector<std::string>& args) {
    static int runs = 0;
    const auto log = dir / ("tool-" + std::to_string(++runs) + ".log");
    std::vector<std::string> argv{TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = test::run_program(argv, log);
    return {code, test::read_file(log)};
}

TEST(InstallOverHttps, InstallsPublishedClientFromNginxAndSurveysClean) {
    test::TempDir dir;
    const std::string big(core::CHUNK + 12345, 'b');  // two chunks
    test::write_file(dir / "game/Wow.exe", "program");
    test::write_file(dir / "game/Data/common.MPQ", big);
    test::write_file(dir / "game/Data/enUS/empty.txt", "");
    ASSERT_EQ(_tool(dir, {"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    test::HttpsServer server(dir / "www");
    const std::string target = (dir / "target").string();

    const ToolRun untrusted = _tool(dir, {"install", server.url("/store/"), target});
    EXPECT_EQ(untrusted.code, 1);
    EXPECT_NE(untrusted.output.find("certificate"), std::string::npos) << untrusted.output;

    const ToolRun install =
        _tool(dir, {"install", server.url("/store/"), target, "--ca-file", server.ca_file().string()});
    ASSERT_EQ(install.code, 0) << install.output;
    EXPECT_EQ(test::read_file(dir / "target/Data/common.MPQ"), big);
    EXPECT_EQ(test::read_file(dir / "target/Wow.exe"), "program");

    const ToolRun survey = _tool(dir, {"survey", (dir / "www/store/manifest.json").string(), target});
    EXPECT_EQ(survey.code, 0);
    EXPECT_NE(survey.output.find("0 files need work, 3 correct"), std::string::npos) << survey.output;
}

}  // namespace
}  // namespace vtl::tools
