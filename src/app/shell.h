// The window shell: assembles the launcher's page into one HTML string and opens the window with the
// bridge attached. run() occupies the calling thread for the life of the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/api.h"
#include "platform/lock.h"

namespace vtl::app {

/// Where the page's assets are: the folder holding index.html, app.css and app.js, and the resource
/// directory, which holds brand/.
struct AssetDirs {
    std::filesystem::path web;
    std::filesystem::path resources;
    bool built_in_page = true;  // the page built into the program when `web` is no folder
};

/// The asset folders of this run: the source tree's web folder and the tree itself for a program built
/// in that tree, else vantorel/app/web under the resource directory. A developer may point the page at
/// another folder with the environment variable VANTOREL_WEB_DIR, which must then hold it.
AssetDirs asset_dir();

/// The page with its stylesheet, images and script inlined. The page's files come from `dirs.web` when
/// that folder exists (or the built-in page is not allowed), else from those built into the program; each
/// image from its file under `dirs.resources`, else the one built in. Throws std::system_error (or
/// filesystem_error) when index.html, app.css or app.js cannot be read.
std::string build_html(const AssetDirs& dirs = asset_dir());

/// brand/vantorel.ico under the resource directory when it is a file.
std::optional<std::filesystem::path> icon_path(const AssetDirs& dirs = asset_dir());

/// Opens the launcher's window with a bridge built from `options` and returns 0 once it has closed.
/// With `guard`, the launcher's single-instance guard, a later start's request brings the window to the
/// front. Throws when the page cannot be assembled or the window cannot be created.
int run(bool debug = false, ApiOptions options = {}, platform::InstanceGuard* guard = nullptr);

namespace detail {

/// "data:{mime};base64,{bytes}" for the file at `path`; the data URI of an empty SVG image when the file
/// cannot be read.
std::string data_uri(const std::filesystem::path& path, std::string_view mime = "image/png");

/// The data URI of the PNG image at `relative` below `resources` ("brand/ui/emblem-ui.png"); of the
/// one built into the program when there is no such file; of an empty SVG image when neither is there.
std::string image_uri(const std::filesystem::path& resources, std::string_view relative);

/// Standard Base64 with padding and no line breaks.
std::string base64(std::string_view bytes);

/// The data URI of an empty SVG image.
inline constexpr std::string_view EMPTY_SVG_URI =
    "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";

}  // namespace detail

}  // namespace vtl::app
