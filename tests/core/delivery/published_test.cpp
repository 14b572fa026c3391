#include "core/delivery/published.h"

#include <gtest/gtest.h>

#include "core/delivery/manifest.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

using test::TempDir;

platform::HttpRequest request(const std::string& url, const std::filesystem::path& ca_file) {
    return {url, "Vantorel-Launcher", std::chrono::seconds(60), ca_file};
}

// A manifest larger than its cap is refused while it arrives, with the sentence of the cap that
// applies after reading, whether the server announces its length or sends a body that never ends.
TEST(ManifestDownload, StopsAtTheCapWhetherTheLengthIsAnnouncedOrNot) {
    TempDir www;
    const std::string small = R"({"manifest_version": 1})";
    test::write_file(www / "small.json", small);
    test::write_file(www / "large.json", std::string(MANIFEST_LIMITS.max_bytes + 1, ' '));
    test::HttpsServer nginx(www.path());
    test::FaultServer faults(www.path());
    faults.fail("/small.json", test::Fault{.endless = true});
    const std::string refusal = "The manifest is not valid: it is larger than 64 MiB.";

    EXPECT_EQ(download_manifest(request(nginx.url("/small.json"), nginx.ca_file())), small);
    test::expect_throw<ManifestError>(
        [&] { download_manifest(request(nginx.url("/large.json"), nginx.ca_file())); }, refusal);
    test::expect_throw<ManifestError>(
        [&] { download_manifest(request(faults.url("/small.json"), faults.ca_file())); }, refusal);
    // Below the cap, a body cut short is still the network's failure.
    faults.fail("/small.json", test::Fault{.short_body = true});
    EXPECT_THROW(download_manifest(request(faults.url("/small.json"), faults.ca_file())),
                 platform::HttpError);
}

}  // namespace
}  // namespace vtl::core::delivery
