// Page assembly: placeholders, images as data URIs, and the fall-backs for missing files.
#include "app/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vtl::app {
namespace {

namespace fs = std::filesystem;

// Twelve bytes with no zero among them, so the whole value survives as a C string. Twelve is a
// multiple of three, which is why the base64 text in PNG_URI is 16 characters with no padding. The
// two constants must change together.
constexpr const char* PNG_BYTES = "\x89PNG\r\n\x1a\nfake";
constexpr const char* PNG_URI = "data:image/png;base64,iVBORw0KGgpmYWtl";

struct Fixture {
    // Must stay declared before dirs: members are initialised in declaration order, and dirs
    // builds its paths from dir.
    test::TempDir dir;
    AssetDirs dirs{dir / "web", dir / "res"};
    void page(const std::string& html, const std::string& css, const std::string& js) {
        test::write_file(dirs.web / "index.html", html);
        test::write_file(dirs.web / "app.css", css);
        test::write_file(dirs.web / "app.js", js);
    }
    // A false flag leaves that file absent, which is how a case reaches the fall-back image. The
    // wordmark's single byte W encodes to Vw==, the text the expected pages contain.
    void images(bool emblem, bool wordmark) {
        if (emblem) test::write_file(dirs.resources / "brand/ui/emblem-ui.png", PNG_BYTES);
        if (wordmark) test::write_file(dirs.resources / "brand/ui/wordmark-ui.png", std::string("W"));
    }
};

TEST(BuildHtml, ReplacesThePlaceholdersInTheirOrder) {
    struct Case {
        const char* name;
        std::string html, css, js;
        bool emblem;
        std::string expected;
    };
    const std::string empty_svg(detail::EMPTY_SVG_URI);
    // The expected pages match inserting the stylesheet first, then the images, and the script
    // last: placeholders inside the CSS are resolved, while those inside the script stay as text.
    // Only an exact token counts, so in "{{ {{CSS} }}{{CSS}}}}" the first CSS has one closing
    // brace and stays, and the second becomes c, leaving "}}" behind it.
    const Case cases[] = {
        {"every placeholder, twice", "{{CSS}}|{{EMBLEM_LG}}|{{WORDMARK}}|{{JS}}|{{CSS}}{{JS}}", "c", "j",
         true, std::string("c|") + PNG_URI + "|data:image/png;base64,Vw==|j|cj"},
        {"no script placeholder: no script, no failure", "<p>{{CSS}}</p>", "c", "alert(1)", true, "<p>c</p>"},
        {"the stylesheet gets the image placeholders", "{{CSS}}", "a{b:url({{WORDMARK}})}", "", true,
         "a{b:url(data:image/png;base64,Vw==)}"},
        {"the script keeps every placeholder", "{{JS}}", "", "x='{{CSS}}{{EMBLEM_LG}}{{WORDMARK}}{{JS}}'",
         true, "x='{{CSS}}{{EMBLEM_LG}}{{WORDMARK}}{{JS}}'"},
        {"a missing emblem is the empty image everywhere", "{{EMBLEM_LG}} {{EMBLEM_LG}}", "", "", false,
         empty_svg + " " + empty_svg},
        {"text around placeholders and braces stays", "{{ {{CSS} }}{{CSS}}}}", "c", "", true,
         "{{ {{CSS} }}c}}"},
        {"UTF-8 passes unchanged", "\xc3\xa9{{CSS}}\xe2\x82\xac", "\xd7\xa9", "", true,
         "\xc3\xa9\xd7\xa9\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so an emblem written by an earlier case cannot hide the
        // missing one.
        Fixture f;
        f.page(c.html, c.css, c.js);
        f.images(c.emblem, true);
        EXPECT_EQ(build_html(f.dirs), c.expected);
    }
}

TEST(BuildHtml, FailsWithoutAnyOfThePageFiles) {
    for (const char* missing : {"index.html", "app.css", "app.js"}) {
        SCOPED_TRACE(missing);
        Fixture f;
        f.page("{{CSS}}{{JS}}", "c", "j");
        // All three files are written first and one is then removed, so a failure can only come
        // from that file. Unlike an image, a page file has no fall-back.
        fs::remove(f.dirs.web / missing);
        EXPECT_ANY_THROW(build_html(f.dirs));
    }
}

TEST(DataUri, EncodesBase64WithPaddingOrFallsBackToAnEmptySvg) {
    struct Case {
        // A std::string because the last row holds a zero byte, which needs the explicit length 3.
        // Its bits ff fe 00 split into 63, 63, 56, 0, giving //4A.
        std::string bytes;
        std::string encoded;
    };
    // RFC 4648's test vectors, and bytes above 0x7f.
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {std::string("\xff\xfe\x00", 3), "//4A"}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        test::write_file(dir / "image.bin", c.bytes);
        EXPECT_EQ(detail::data_uri(dir / "image.bin", "image/x-test"),
                  "data:image/x-test;base64," + c.encoded);
    }
    EXPECT_EQ(detail::data_uri(dir / "missing.png"), detail::EMPTY_SVG_URI);
    EXPECT_EQ(detail::data_uri(dir.path()), detail::EMPTY_SVG_URI);  // a folder cannot be read as a file
    // Ties the constant to the encoder: cutting off the prefix leaves the payload, which must
    // equal the encoded SVG text.
    EXPECT_EQ(
        detail::base64(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"),
        std::string(detail::EMPTY_SVG_URI).substr(std::string_view("data:image/svg+xml;base64,").size()));
}

TEST(IconPath, IsTheBrandIconWhenItIsAFile) {
    test::TempDir dir;
    const AssetDirs dirs{dir / "web", dir / "res"};
    EXPECT_EQ(icon_path(dirs), std::nullopt);
    fs::create_directories(dirs.resources / "brand" / "vantorel.ico");  // a folder of that name is no icon
    EXPECT_EQ(icon_path(dirs), std::nullopt);
    // Removes only the empty folder, freeing the name for the file written next.
    fs::remove(dirs.resources / "brand" / "vantorel.ico");
    test::write_file(dirs.resources / "brand" / "vantorel.ico", "ico");
    EXPECT_EQ(icon_path(dirs), dirs.resources / "brand" / "vantorel.ico");
}

}  // namespace
}  // namespace vtl::app
