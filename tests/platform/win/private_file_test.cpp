// The access list of a private file, read back from the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {
namespace {

TEST(WritePrivateFile, ItsAccessListIsProtectedAndGrantsTheCurrentUserAlone) {
    VTL_SKIP_UNDER_WINE("a file keeps no access list of its own: Wine answers one made from its Unix mode");
    test::TempDir dir;
    const std::filesystem::path key = dir / "realm.key";
    write_private_file(key, "secret\n");

    // The first call has no buffer and only reports the size needed. If it cannot, size stays 0
    // and the assertion below fails.
    DWORD size = 0;
    ::GetFileSecurityW(key.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ASSERT_TRUE(size &&
                ::GetFileSecurityW(key.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size));
    // The descriptor, and the list and entry read from it later, point into buffer, which must
    // outlive them.
    const auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    // Protected means that entries of the parent folder are not inherited.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    // A list that is present but null would grant everyone full access, so both are checked.
    ASSERT_TRUE(present && dacl);
    // With exactly one entry, nobody else can be granted anything, and index 0 below is valid.
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));

    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    // TOKEN_USER points to a SID of varying length stored in the same buffer, so the size is asked
    // for first.
    std::vector<unsigned char> user(length);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), length, &length));
    ::CloseHandle(token);
    // SidStart is the first word of the SID embedded in the entry, so its address serves as the
    // SID.
    EXPECT_TRUE(::EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                           const_cast<DWORD*>(&allowed->SidStart)));
}

}  // namespace
}  // namespace vtl::platform
