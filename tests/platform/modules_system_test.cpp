/*
 * Checks the module layer and the system queries. LoadLibraryW matches names whatever their case
 * and whether or not they end in .dll, and counts each load; SetEntry registers what
 * GetProcAddress returns, and FailLoad and FailEntry force failures with chosen errors. The
 * Modules fixture calls Reset before and after each test so that registrations, hooks and counts
 * never carry over. The System tests cover the reported version, which a test can change and must
 * reset, and the buffer-size rules of the computer and user name calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/host/system.h"

namespace {

using namespace platform::modules_testing;

class Modules : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
};

// Returns a marker value, so calling through the pointer GetProcAddress gives proves the call
// reached this function.
int FakeEntry() { return 1234; }

TEST_F(Modules, LoadBindAndFreeByNameWithCounts) {
    HMODULE a = LoadLibraryW(u"ntdll.dll");
    HMODULE b = LoadLibraryW(u"NTDLL");
    ASSERT_NE(a, nullptr);
    // Both spellings name one module, so the handle is shared and the count is 2.
    EXPECT_EQ(a, b);
    EXPECT_EQ(LoadCount(u"ntdll"), 2u);
    EXPECT_EQ(ReferenceCount(u"ntdll.DLL"), 2u);

    SetEntry(u"ntdll", "SomeEntry", reinterpret_cast<FARPROC>(&FakeEntry));
    FARPROC f = GetProcAddress(a, "SomeEntry");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), 1234);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(ReferenceCount(u"ntdll"), 0u);
    SetLastError(0);
    // With both loads freed the handle is stale: lookups fail with ERROR_INVALID_HANDLE and a
    // third FreeLibrary fails.
    EXPECT_EQ(GetProcAddress(a, "SomeEntry"), nullptr);  // no longer loaded
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(a));
}

TEST_F(Modules, BuiltInEntriesAreTheLayersOwnFunctions) {
    HMODULE k = LoadLibraryW(u"KERNEL32");
    ASSERT_NE(k, nullptr);
    auto getVersion = reinterpret_cast<BOOL (*)(OSVERSIONINFOW*)>(GetProcAddress(k, "GetVersionExW"));
    ASSERT_NE(getVersion, nullptr);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_TRUE(getVersion(&info));
    FreeLibrary(k);
}

TEST_F(Modules, HooksMakeLoadsAndEntriesFail) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    FailLoad(u"ntdll.dll", ERROR_ACCESS_DENIED);
    EXPECT_EQ(LoadLibraryW(u"ntdll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(LoadCount(u"ntdll"), 0u);
    // Clears the load hook before the entry hook is tried.
    Reset();

    SetEntry(u"ntdll", "Bound", reinterpret_cast<FARPROC>(&FakeEntry));
    // The entry is registered and then made to fail, so GetProcAddress returns null even though
    // the entry exists.
    FailEntry(u"ntdll", "Bound");
    HMODULE n = LoadLibraryW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(n, "Bound"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(n);
}

TEST(System, ReportedVersionDefaultsTo10AndTestsCanSet4) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    platform::system_testing::SetReportedVersion(4, 0, 1381);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwBuildNumber, 1381u);
    // Restored before the size check so later tests see version 10 again; 12 bytes is less than
    // the structure, so the call then fails.
    platform::system_testing::ResetReportedVersion();
    info.dwOSVersionInfoSize = 12;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(System, ComputerAndUserNamesWithTheirBufferRules) {
    WCHAR name[256];
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(size, static_cast<DWORD>(std::u16string(name).size()));  // without the NUL
    EXPECT_GT(size, 0u);
    // No dot, so the name is a short computer name rather than a dotted host name.
    EXPECT_EQ(std::u16string(name).find(u'.'), std::u16string::npos);
    // The computer name's size comes back without its NUL, but on a short buffer the size it asks
    // for includes the NUL, hence size + 1. The user name counts the NUL both times.
    DWORD tiny = 1;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(tiny, size + 1);

    size = 256;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(size, static_cast<DWORD>(std::u16string(name).size() + 1));  // with the NUL
    tiny = 1;
    EXPECT_FALSE(GetUserNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny, size);
}

}  // namespace
