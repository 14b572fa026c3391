// Windows shortcuts through the shell's own link object (IShellLinkW, saved with IPersistFile): the
// same ".lnk" file the shell writes itself, with no script to quote and no other program to start.
// The desktop and the programs menu are the shell's known folders of the current user.
#include "platform/shortcut.h"

#include "platform/win/handle.h"
#include "platform/win/known_folder.h"
#include "platform/win/text.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <system_error>
#include <utility>

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

// COM for the calling thread, for as long as the shortcut is being made. A thread that already runs
// COM in another apartment model keeps it: the link object works in either.
class _ComScope {
public:
    _ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {
        if (FAILED(m_result) && m_result != RPC_E_CHANGED_MODE)
            throw std::system_error(static_cast<int>(m_result), std::system_category(), "cannot start COM");
    }
    _ComScope(const _ComScope&) = delete;
    _ComScope& operator=(const _ComScope&) = delete;
    ~_ComScope() {
        if (SUCCEEDED(m_result)) ::CoUninitialize();
    }

private:
    HRESULT m_result;
};

void _check(HRESULT hr, const std::string& what, const fs::path& file) {
    if (FAILED(hr))
        throw std::system_error(static_cast<int>(hr), std::system_category(),
                                what + " " + win::utf8_path(file));
}

}  // namespace

std::string_view shortcut_suffix() noexcept { return ".lnk"; }

void write_shortcut(const fs::path& file, const ShortcutFields& fields) {
    _ComScope com;
    win::ComRef<IShellLinkW> link;
    _check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.out())),
           "cannot make the shortcut", file);
    const std::wstring target = win::wide_path(fields.target);
    _check(link->SetPath(target.c_str()), "cannot set the target of", file);
    _check(link->SetArguments(win::widen(fields.args).c_str()), "cannot set the arguments of", file);
    if (!fields.workdir.empty())
        _check(link->SetWorkingDirectory(win::wide_path(fields.workdir).c_str()), "cannot set the folder of",
               file);
    _check(link->SetDescription(win::widen(fields.description).c_str()), "cannot set the description of",
           file);
    if (!fields.icon.empty())
        _check(link->SetIconLocation(win::wide_path(fields.icon).c_str(), 0), "cannot set the icon of", file);
    win::ComRef<IPersistFile> persist;
    _check(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.out())), "cannot save",
           file);
    _check(persist->Save(win::wide_path(fs::absolute(file)).c_str(), TRUE), "cannot save", file);
}

fs::path programs_menu_dir() {
    try {
        return win::known_folder(FOLDERID_Programs).value_or(fs::path());
    } catch (const std::exception&) {
        return {};
    }
}

void prepare_programs_menu_dir(const fs::path&) noexcept {}

std::optional<fs::path> configured_desktop_dir() noexcept {
    // The shell's own answer, which follows a desktop that was moved (a OneDrive folder backup, a
    // redirected profile); the Shell Folders key beside it is a compatibility copy that can be stale.
    try {
        return win::known_folder(FOLDERID_Desktop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
