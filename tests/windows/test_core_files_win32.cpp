// What the Win32 back end of the core library adds to the shared file tests:
// the host's permission codes become file attributes, only for a file the
// open makes, and emptying an existing file leaves its attributes alone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orlancore.h"

namespace {

// Access that makes a missing file and empties one already there. The tests use plain
// CORE_ACCESS_READ_WRITE where an open must succeed or fail without asking for creation.
constexpr int32_t kCreate = CORE_ACCESS_READ_WRITE | CORE_ACCESS_CREATE;

// Gives each test a folder of its own. Files are named through path(), which records them so that
// TearDown can delete even those left read-only.
class CoreFilesWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 0u);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test->name();
        // Process id, tick count and test name together keep concurrent or repeated runs apart.
        // The closing backslash lets path() append a bare file name.
        folder_ = std::wstring(temp, length) + L"orlancore-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(::GetTickCount64()) + L"-" + std::wstring(name.begin(), name.end()) + L"\\";
        // CreateDirectoryW fails when the folder exists, so a test that gets past this starts with
        // an empty folder.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << "error " << ::GetLastError();
    }

    void TearDown() override {
        // DeleteFileW refuses a read-only file, so the attribute is reset first. The files must go
        // before the folder, because RemoveDirectoryW removes only an empty one. Names that never
        // became files merely make these calls fail, which is ignored.
        for (const std::wstring& path : made_) {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
        ::RemoveDirectoryW(folder_.c_str());
    }

    // Records the name before any file exists and returns a copy, so a later push_back that moves
    // the vector's elements cannot disturb a caller's string.
    std::wstring path(const wchar_t* name) {
        made_.push_back(folder_ + name);
        return made_.back();
    }

    // Calls Win32 directly, so the starting state of a test does not depend on the library being
    // tested. The share mode of 0 means the handle must be closed before anything else can open
    // the file.
    static void writeFile(const std::wstring& path, const std::string& bytes) {
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                          nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ::CloseHandle(file);
    }

    // Returns at most 256 bytes, ample for the short texts used here. A failed open yields a
    // marker text, so it cannot pass for an empty file.
    static std::string readFile(const std::wstring& path) {
        const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
        if (handle == -1) return "(cannot open)";
        std::string bytes(256, '\0');
        bytes.resize(coreRead(handle, bytes.data(), static_cast<uint32_t>(bytes.size())));
        coreClose(handle);
        return bytes;
    }

    // Wine run by root stores the attribute as missing write bits, which root
    // ignores; Windows itself refuses to write a read-only file.
    bool systemEnforcesReadOnly() {
        const std::wstring probe = path(L"probe");
        writeFile(probe, "x");
        ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
        const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return true;
        ::CloseHandle(file);
        return false;
    }

    static bool readOnly(const std::wstring& path) {
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first comparison a missing
        // file would count as read-only.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }

    std::wstring folder_;
    std::vector<std::wstring> made_;
};

TEST_F(CoreFilesWin32, PermissionShapesOnlyTheFileTheOpenMakes) {
    struct Case {
        const char* what;
        int32_t permission;
        bool readOnlyAfter;
    };
    // Only the case without CORE_PERMISSION_WRITABLE expects the read-only attribute; adding the
    // readable bit to the writable one changes nothing.
    const Case cases[] = {
        {"writable", CORE_PERMISSION_WRITABLE, false},
        {"readable and writable", CORE_PERMISSION_READABLE | CORE_PERMISSION_WRITABLE, false},
        {"readable only", CORE_PERMISSION_READABLE, true},
    };
    const bool enforced = systemEnforcesReadOnly();
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name per case, made0 to made2, because the permission counts only when the open
        // creates the file.
        const std::wstring name = path((L"made" + std::to_wstring(serial++)).c_str());
        const int64_t handle = coreOpen(name.c_str(), kCreate, c.permission);
        ASSERT_NE(handle, -1);
        // The handle writes whatever the permission: it only shapes later opens.
        EXPECT_EQ(coreWrite(handle, "abc", 3), 3u);
        coreClose(handle);
        EXPECT_EQ(readOnly(name), c.readOnlyAfter);
        EXPECT_EQ(readFile(name), "abc");
        if (enforced) {
            // This open asks for a writable file, so a refusal can come only from the attribute
            // the first open left. It also empties the file when it succeeds, so the content is
            // checked before it.
            const int64_t again = coreOpen(name.c_str(), kCreate, CORE_PERMISSION_WRITABLE);
            EXPECT_EQ(again != -1, !c.readOnlyAfter);
            if (again != -1) coreClose(again);
        }
    }

    // A file already there is emptied and keeps its attributes, whatever
    // permission the open carries.
    const std::wstring existing = path(L"existing");
    // The file starts with normal attributes, while the open below carries the permission that
    // would make a new file read-only. A read-only result would therefore show that the permission
    // had been applied to an existing file.
    writeFile(existing, "an older, longer file");
    const int64_t handle = coreOpen(existing.c_str(), kCreate, CORE_PERMISSION_READABLE);
    ASSERT_NE(handle, -1);
    coreClose(handle);
    EXPECT_FALSE(readOnly(existing));
    EXPECT_EQ(readFile(existing), "");
}

TEST_F(CoreFilesWin32, ReadOnlyFileIsNeitherOpenedForWritingNorEmptied) {
    if (!systemEnforcesReadOnly()) GTEST_SKIP() << "this system lets read-only files be written";
    const std::wstring name = path(L"locked");
    writeFile(name, "keep me");
    ASSERT_TRUE(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    // Neither the emptying open nor the plain one may get a handle, and the writable permission
    // does not lift the attribute. The read afterwards proves that the refused open had not
    // already emptied the file.
    EXPECT_EQ(coreOpen(name.c_str(), kCreate, CORE_PERMISSION_WRITABLE), -1);
    EXPECT_EQ(coreOpen(name.c_str(), CORE_ACCESS_READ_WRITE, CORE_PERMISSION_WRITABLE), -1);
    EXPECT_EQ(readFile(name), "keep me");
}

}  // namespace
