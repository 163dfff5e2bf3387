#include "client_fixture.h"
#include "client_state.h"
#include "own_file.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// Linux: file modes, and capabilities. macOS: file modes. Windows: neither (below).
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <sys/stat.h>
#endif
// Windows: the files' access control lists.
#if defined(_WIN32)
#include <windows.h>
// These build on windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <utility>
#include <vector>
#endif

using namespace test_support;
using namespace ws_server;

namespace {

QByteArray read_file(const char* name) {
    QFile file(QString::fromUtf8(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void write_file(const char* name, const QByteArray& bytes) {
    QFile file(QString::fromUtf8(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// A file's owner, group and other bits, as chmod takes them. Windows has no such modes: there a
// file is owner-only by its access control list (below), and the tests that set a mode set a list.
#if !defined(_WIN32)
unsigned mode_of(const char* name) {
    struct stat st {};
    ::stat(name, &st);
    return st.st_mode & 0777;
}
bool set_mode(const char* name, unsigned mode) {
    return ::chmod(name, static_cast<mode_t>(mode)) == 0;
}
bool let_others_read(const char* name) {
    return set_mode(name, 0644);
}
void expect_owner_only(const char* name) {
    EXPECT_EQ(mode_of(name), 0600u) << name;
}
#else
bool set_mode(const char*, unsigned) {
    return false; // no modes; the one test that sets them runs on Linux alone
}
// The user's security identifier, as text (S-1-5-…).
std::wstring current_user() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring sid = text ? text : L"";
    LocalFree(text);
    return sid;
}

// An account's name, as the access control list's entry shows it, by its identifier.
std::string account_name(const wchar_t* sid_text) {
    PSID sid = nullptr;
    ConvertStringSidToSidW(sid_text, &sid);
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    const bool found = LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
    LocalFree(sid);
    return found ? QString::fromWCharArray(name, static_cast<qsizetype>(name_size)).toStdString() : "";
}

// The entries that allow access, as (identifier, access) pairs, and whether the list is protected
// from what the folder would pass on.
struct AccessList {
    bool is_protected = false;
    std::vector<std::pair<std::wstring, DWORD>> allowed;
};
AccessList access_list_of(const char* name) {
    const std::wstring path = QString::fromUtf8(name).toStdWString();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    AccessList list;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot read the access control list of " << name;
        return list;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            wchar_t* text = nullptr;
            ConvertSidToStringSidW(&allowed->SidStart, &text);
            list.allowed.emplace_back(text ? text : L"", allowed->Mask);
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return list;
}

// Gives the file a protected access control list: the user's full access, and the account
// `others` (an identifier such as S-1-1-0, Everyone), when given, the access `mask`.
bool set_access_list(const char* name, const wchar_t* others = nullptr, DWORD mask = 0) {
    std::wstring sddl = L"D:P(A;;FA;;;" + current_user() + L")";
    if (others) {
        sddl += L"(A;;" + QStringLiteral("0x%1").arg(mask, 0, 16).toStdWString() + L";;;" + others + L")";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const std::wstring path = QString::fromUtf8(name).toStdWString();
    const bool set = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

bool let_others_read(const char* name) {
    return set_access_list(name, L"S-1-1-0", FILE_GENERIC_READ);
}

// Wine keeps a file's access control list only as its POSIX mode: what it shows of a file's list is
// made from the mode again (the user's entry and Everyone's, never protected), and entries for
// other accounts are lost. Real Windows keeps the list as it was set (under_wine: test_host.h).

std::string listed(const AccessList& list) {
    std::string text = list.is_protected ? "protected:" : "inherits:";
    for (const auto& [sid, mask] : list.allowed) {
        text +=
            " " + QString::fromStdWString(sid).toStdString() + "=" + QString::number(mask, 16).toStdString();
    }
    return text;
}

// Owner-only on Windows: a protected list with one entry, the user's full access. Under Wine: no
// entry but the user's and the system's (which Wine adds to every list it makes from a mode).
void expect_owner_only(const char* name) {
    const AccessList list = access_list_of(name);
    if (under_wine()) {
        for (const auto& entry : list.allowed) {
            EXPECT_TRUE(entry.first == current_user() || entry.first == L"S-1-5-18")
                << name << ": " << listed(list);
        }
        return;
    }
    EXPECT_TRUE(list.is_protected) << name << " takes entries from its folder: " << listed(list);
    ASSERT_EQ(list.allowed.size(), 1u) << name << ": " << listed(list);
    EXPECT_TRUE(list.allowed[0].first == current_user()) << name << ": " << listed(list);
    EXPECT_EQ(list.allowed[0].second, static_cast<DWORD>(FILE_ALL_ACCESS)) << name;
}
#endif

// Root passes over a directory's permissions. While one of these lives, the calling thread does
// not: it lowers the capabilities that would let it (they stay permitted, and come back after).
// Other systems than Linux have no such capabilities: the test that needs them is skipped there.
#if defined(__linux__)
constexpr bool has_capabilities = true;
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        }
        syscall(SYS_capset, &header, lowered);
    }
    ~WithoutPermissionOverride() { syscall(SYS_capset, &header, saved); }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
};
#else
constexpr bool has_capabilities = false;
struct WithoutPermissionOverride {
    WithoutPermissionOverride() {}
};
#endif

} // namespace

using ConfigFile = ClientFixture;

TEST_F(ConfigFile, SaveWritesTheTwoMembersOwnerOnlyWithTextAsItself) {
    write_file(CONFIG_FILE, R"({"api_url": "ws://127.0.0.1:9", "extra": 1, "authenticationToken": "old"})");
    ASSERT_TRUE(load_config());
    AUTH_TOKEN = "tök-笑-😀";
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": \"tök-笑-😀\",\n    \"api_url\": \"ws://127.0.0.1:9\"\n}");
    expect_owner_only(CONFIG_FILE);
}

TEST_F(ConfigFile, SaveWithoutAFileWritesNullTokenAndDefaultEndpoint) {
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": null,\n    \"api_url\": \"ws://127.0.0.1:8001\"\n}");
    expect_owner_only(CONFIG_FILE);
}

TEST_F(ConfigFile, AFileThatOthersCanReadIsReplacedByAnOwnerOnlyOne) {
    write_file(CONFIG_FILE, R"({"authenticationToken": "t"})");
    ASSERT_TRUE(let_others_read(CONFIG_FILE));
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    expect_owner_only(CONFIG_FILE);
}

TEST_F(ConfigFile, LoadAcceptsAnyObjectAndReadsTokenAndUrl) {
    struct Case {
        const char* text;
        std::optional<std::string> token;
        std::string url;
    };
    const Case cases[] = {
        {R"({"authenticationToken":"abc","api_url":"ws://127.0.0.1:1234"})", "abc", "ws://127.0.0.1:1234"},
        {"\n\t{ \"api_url\" :\"ws://h:1\" ,\n \"authenticationToken\" : \"x\" }\n", "x", "ws://h:1"},
        {R"({"authenticationToken": null})", std::nullopt, DEFAULT_VTS_URL},
        {R"({"authenticationToken": ""})", "", DEFAULT_VTS_URL},
        {R"({"api_url": 8001})", std::nullopt, DEFAULT_VTS_URL}, // an endpoint that is not text is ignored
        {"{}", std::nullopt, DEFAULT_VTS_URL},
    };
    for (const auto& c : cases) {
        init_client();
        write_file(CONFIG_FILE, c.text);
        EXPECT_TRUE(load_config()) << c.text;
        EXPECT_EQ(AUTH_TOKEN, c.token) << c.text;
        EXPECT_EQ(VTS_URL, c.url) << c.text;
    }
}

TEST_F(ConfigFile, LoadFailsWithOneErrorLineNamingTheFile) {
    struct Case {
        QByteArray bytes;
        const char* cause;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"authenticationToken\": \"t\"}", "byte-order mark"},
        {"[\"authenticationToken\"]", "not a JSON object"},
        {"\"text\"", "not a JSON object"},
        {"{\"authenticationToken\": ", "not valid JSON"},
        {"", "not valid JSON"},
        {"{\"a\": \"\xff\"}", "not valid JSON"},
    };
    for (const auto& c : cases) {
        init_client();
        write_file(CONFIG_FILE, c.bytes);
        capture_stderr();
        EXPECT_FALSE(load_config());
        const std::string err = stderr_text();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("plugin_config.json"), std::string::npos) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_FALSE(AUTH_TOKEN.has_value());
    }
}

// A file that is not JSON is refused with where it went wrong and what was expected there, in
// words: the parser's own account quotes what it last read, and that may be the token.
TEST_F(ConfigFile, AParseErrorSaysWhereAndWhatWasExpectedAndQuotesNothing) {
    struct Case {
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"", "line 1, column 1: the file ends too early: expected a value"},
        {"{\"a\": ", "line 1, column 7: the file ends too early: expected a value"},
        {"{\"authenticationToken\": \"Zq8Kx", "line 1, column 31: the file ends too early: expected a "
                                              "closing double quote at the end of a text"},
        {"{\"a\" 1}", "line 1, column 6: expected a colon after the member's name"},
        {"{\"a\": 1,}", "line 1, column 9: expected a member's name in double quotes"},
        {"{\"a\": \"Zq8Kx\" junk}", "line 1, column 15: expected a comma or the closing brace"},
        {"{\"a\": 1} Zq8Kx", "line 1, column 10: expected nothing after the closing brace"},
        {"{\n  \"a\": tru\n}", "line 2, column 10: expected true, false, null, a number, a text in "
                               "double quotes, [ or {"},
        {"{\"a\": \"Zq\xff\"}", "line 1, column 10: expected text in UTF-8"},
        {"{\"a\": \"Zq\\q\"}", "line 1, column 11: expected one of \" \\ / b f n r t u after a backslash"},
        {"{\"a\": 1e400}", "a number in it is too large"},
    };
    for (const auto& c : cases) {
        init_client();
        write_file(CONFIG_FILE, c.bytes);
        capture_stderr();
        EXPECT_FALSE(load_config());
        EXPECT_EQ(stderr_text(),
                  std::string("Cannot load plugin_config.json: it is not valid JSON (") + c.reason + ")\n")
            << c.bytes.toStdString();
    }
}

// Whether a file that cannot be parsed still asks for a setting: a plain scan, not fooled by a
// name inside a text, and quick on a file of 60 KB.
TEST(ConfigScan, ASettingIsTrueOnlyAsAMemberSetToTrue) {
    const std::string spaces(60'000, ' ');
    struct Case {
        std::string text;
        bool on;
    };
    const Case cases[] = {
        {R"({"keep_in_sync": true, "api_url": )", true},
        {"{\"keep_in_sync\"\n\t:\r true}", true},
        {R"({"keep_in_sync": true)", true},
        {"{\"keep_in_sync\"" + spaces + ": " + spaces + "true", true},
        {"{\"keep_in_sync\"" + spaces, false},
        {R"({"keep_in_sync": false, "logging": true)", false},
        {R"({"keep_in_sync": truest)", false},
        {R"({"keep_in_sync" true)", false},
        {R"({"note": "\"keep_in_sync\": true", )", false},
        {R"({"keep_in_sync_too": true)", false},
        {R"({"note": "unterminated \"keep_in_sync\": true)", false},
        {"\"" + spaces + "\"keep_in_sync\": true", false}, // inside a text of 60 KB
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_sets_true(c.text, "keep_in_sync"), c.on) << c.text.substr(0, 60);
    }
}

TEST_F(ConfigFile, AMissingFileIsAWarningAndChangesNothing) {
    capture_stderr();
    EXPECT_TRUE(load_config());
    EXPECT_EQ(stderr_text(), "No configuration file found. Proceeding without loading.\n");
    EXPECT_EQ(VTS_URL, DEFAULT_VTS_URL);
}

TEST_F(ConfigFile, ADirectoryInTheFilesPlaceFailsLoadAndSave) {
    ASSERT_TRUE(QDir().mkdir(QString::fromUtf8(CONFIG_FILE)));
    capture_stderr();
    EXPECT_FALSE(load_config());
    EXPECT_FALSE(save_config());
    const std::string err = stderr_text();
    EXPECT_NE(err.find("Cannot load plugin_config.json"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot save plugin_config.json"), std::string::npos) << err;
    EXPECT_TRUE(QFileInfo(QString::fromUtf8(CONFIG_FILE)).isDir());
}

TEST_F(ConfigFile, ASaveInAReadOnlyDirectoryFailsAndKeepsTheOldFile) {
    if (!has_capabilities) {
        GTEST_SKIP() << "needs Linux's capabilities, to hold even root to the directory's mode";
    }
    write_file(CONFIG_FILE, R"({"authenticationToken": "old"})");
    ASSERT_TRUE(load_config());
    const QByteArray old = read_file(CONFIG_FILE);
    AUTH_TOKEN = "new";
    ASSERT_TRUE(set_mode(".", 0555));
    capture_stderr();
    bool saved = true;
    {
        const WithoutPermissionOverride as_any_user;
        saved = save_config();
    }
    const std::string err = stderr_text();
    set_mode(".", 0755);
    EXPECT_FALSE(saved);
    EXPECT_NE(err.find("Cannot save plugin_config.json"), std::string::npos) << err;
    EXPECT_EQ(read_file(CONFIG_FILE), old);
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left behind
    EXPECT_EQ(AUTH_TOKEN, "new");
}

// The trust checks of the file: owners, modes and links, as POSIX has them. The cases give files
// to another user, which only root can, so they run on Linux as root (as CI runs them); on other
// systems one test stands for them, skipped with the reason.
#if defined(__linux__)
namespace {

constexpr uid_t OTHER_USER = 12345; // no user of this machine

// Puts a file in the test's directory with this content, mode and owner.
void put(const char* name, const QByteArray& bytes, mode_t mode = 0600, uid_t owner = ::geteuid()) {
    write_file(name, bytes);
    ::chmod(name, mode);
    if (::chown(name, owner, static_cast<gid_t>(-1)) != 0) {
        ADD_FAILURE() << "cannot give " << name << " to uid " << owner;
    }
}

// plugin_config.json as a symbolic link to `target`, owned by `owner`.
void link_config(const char* target, uid_t owner = ::geteuid()) {
    ASSERT_EQ(::symlink(target, CONFIG_FILE), 0);
    ASSERT_EQ(::lchown(CONFIG_FILE, owner, static_cast<gid_t>(-1)), 0);
}

bool is_link(const char* name) {
    struct stat st {};
    return ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

uid_t owner_of(const char* name) {
    struct stat st {};
    ::stat(name, &st);
    return st.st_uid;
}

const QByteArray GOOD = R"({"authenticationToken": "t"})";

// Removes whatever a case left in the working directory (links as links).
void empty_working_directory() {
    for (const QString& name :
         QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QByteArray path = QFile::encodeName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            QDir(name).removeRecursively();
        } else {
            ::unlink(path.constData());
        }
    }
}

} // namespace

TEST_F(ConfigFile, OnlyTheUsersOwnSmallRegularFileIsLoaded) {
    // Owning other users' files needs root, which the tests run as.
    ASSERT_EQ(::geteuid(), 0u) << "these cases give files to another user";
    struct Case {
        const char* name;
        std::function<void()> place;
        std::string cause; // empty: the file is loaded
    };
    const QByteArray largest = GOOD + QByteArray(MAX_CONFIG_BYTES - GOOD.size(), ' ');
    const Case cases[] = {
        {"owner-only", [] { put(CONFIG_FILE, GOOD); }, ""},
        {"readable by others", [] { put(CONFIG_FILE, GOOD, 0644); }, ""},
        {"the largest", [&] { put(CONFIG_FILE, largest); }, ""},
        {"the user's link to the user's file",
         [] {
             put("real.json", GOOD);
             link_config("real.json");
         },
         ""},
        {"writable by the group", [] { put(CONFIG_FILE, GOOD, 0664); },
         "it may be written by others (mode 0664; chmod go-w plugin_config.json)"},
        {"writable by anyone", [] { put(CONFIG_FILE, GOOD, 0602); },
         "it may be written by others (mode 0602; chmod go-w plugin_config.json)"},
        {"another user's", [] { put(CONFIG_FILE, GOOD, 0600, OTHER_USER); },
         "it belongs to another user (uid 12345)"},
        {"a link to another user's file",
         [] {
             put("real.json", GOOD, 0600, OTHER_USER);
             link_config("real.json");
         },
         "what its symbolic link names belongs to another user (uid 12345)"},
        {"another user's link",
         [] {
             put("real.json", GOOD);
             link_config("real.json", OTHER_USER);
         },
         "it is a symbolic link of another user (uid 12345)"},
        {"a link to a file others may write",
         [] {
             put("real.json", GOOD, 0666);
             link_config("real.json");
         },
         "what its symbolic link names may be written by others (mode 0666; chmod go-w plugin_config.json)"},
        {"a link to nothing", [] { link_config("gone.json"); }, "it is a symbolic link to nothing"},
        {"a link to /dev/zero", [] { link_config("/dev/zero"); },
         "what its symbolic link names is a device, not a regular file"},
        {"a named pipe", [] { ASSERT_EQ(::mkfifo(CONFIG_FILE, 0600), 0); },
         "it is a named pipe, not a regular file"},
        {"a link to a named pipe",
         [] {
             ASSERT_EQ(::mkfifo("pipe", 0600), 0);
             link_config("pipe");
         },
         "what its symbolic link names is a named pipe, not a regular file"},
        {"a directory", [] { ASSERT_TRUE(QDir().mkdir(QString::fromUtf8(CONFIG_FILE))); },
         "it is a directory, not a regular file"},
        {"one byte too large", [&] { put(CONFIG_FILE, largest + " "); },
         "it has 65537 bytes, more than the 65536 a configuration may have"},
        {"2 GiB",
         [] {
             put(CONFIG_FILE, GOOD);
             ASSERT_EQ(::truncate(CONFIG_FILE, 2LL << 30), 0);
         },
         "it has 2147483648 bytes, more than the 65536 a configuration may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_working_directory();
        init_client();
        c.place();
        capture_stderr();
        const bool loaded = load_config();
        const std::string err = stderr_text();
        if (c.cause.empty()) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(err, "");
            EXPECT_EQ(AUTH_TOKEN, "t");
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(err, "Cannot load plugin_config.json: " + c.cause + "\n");
            EXPECT_FALSE(AUTH_TOKEN.has_value());
        }
    }
}

TEST_F(ConfigFile, TheSaveNeverReplacesAnotherUsersFileNorWritesThroughTheirLink) {
    ASSERT_EQ(::geteuid(), 0u) << "these cases give files to another user";
    struct Case {
        const char* name;
        std::function<void()> place;
        const char* file;  // where the token is written, or the file that must stay as it was
        std::string cause; // empty: the save writes `file`
    };
    const QByteArray old = R"({"authenticationToken": "old"})";
    const Case cases[] = {
        {"the user's link to the user's file",
         [&] {
             put("real.json", old, 0644);
             link_config("real.json");
         },
         "real.json", ""},
        {"the user's file that others may write", [&] { put(CONFIG_FILE, old, 0666); }, CONFIG_FILE, ""},
        {"another user's file", [&] { put(CONFIG_FILE, old, 0644, OTHER_USER); }, CONFIG_FILE,
         "it belongs to another user (uid 12345)"},
        {"a link to another user's file",
         [&] {
             put("real.json", old, 0644, OTHER_USER);
             link_config("real.json");
         },
         "real.json", "what its symbolic link names belongs to another user (uid 12345)"},
        {"another user's link",
         [&] {
             put("real.json", old, 0644);
             link_config("real.json", OTHER_USER);
         },
         "real.json", "it is a symbolic link of another user (uid 12345)"},
        {"a link to nothing", [] { link_config("elsewhere.json"); }, "elsewhere.json",
         "it is a symbolic link to nothing"},
        {"a named pipe", [] { ASSERT_EQ(::mkfifo(CONFIG_FILE, 0600), 0); }, CONFIG_FILE,
         "it is a named pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_working_directory();
        init_client();
        c.place();
        const bool was_link = is_link(CONFIG_FILE);
        const bool existed = QFileInfo::exists(QString::fromUtf8(c.file));
        const bool readable = QFileInfo(QString::fromUtf8(c.file)).isFile();
        const QByteArray before = readable ? read_file(c.file) : QByteArray();
        const mode_t mode_before = mode_of(c.file);
        const uid_t owner_before = owner_of(c.file);
        AUTH_TOKEN = "new";
        capture_stderr();
        const bool saved = save_config();
        const std::string err = stderr_text();
        EXPECT_EQ(is_link(CONFIG_FILE), was_link);
        if (c.cause.empty()) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(err, "");
            EXPECT_NE(read_file(c.file).indexOf("\"new\""), -1) << read_file(c.file).toStdString();
            EXPECT_EQ(mode_of(c.file), 0600u);
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(err, "Cannot save plugin_config.json: " + c.cause + "\n");
            EXPECT_EQ(QFileInfo::exists(QString::fromUtf8(c.file)),
                      existed); // nothing made where a link points
            if (readable) {
                EXPECT_EQ(read_file(c.file), before);
                EXPECT_EQ(mode_of(c.file), mode_before);
                EXPECT_EQ(owner_of(c.file), owner_before);
            }
        }
    }
}

// The folders that the launcher and the one-panel guard use are judged as the file is: the user's
// own (through the user's own link), and no one else may write in them.
TEST_F(ConfigFile, AFolderIsTheUsersOwnOnlyWhenNoOneElseMayWriteInIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "these cases give folders to another user: root only";
    }
    const auto folder = [](mode_t mode, uid_t owner = ::geteuid()) {
        ASSERT_EQ(::mkdir("folder", 0700), 0);
        ASSERT_EQ(::chmod("folder", mode), 0);
        ASSERT_EQ(::chown("folder", owner, static_cast<gid_t>(-1)), 0);
    };
    const auto link = [](const char* target, uid_t owner = ::geteuid()) {
        ASSERT_EQ(::symlink(target, "link"), 0);
        ASSERT_EQ(::lchown("link", owner, static_cast<gid_t>(-1)), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> place;
        const char* judged;
        std::string cause; // empty: the user's alone
    };
    const Case cases[] = {
        {"owner-only", [&] { folder(0700); }, "folder", ""},
        {"others may read and enter", [&] { folder(0755); }, "folder", ""},
        {"the group may write", [&] { folder(0770); }, "folder",
         "it may be written by others (mode 0770; chmod go-w folder)"},
        {"anyone may write, sticky", [&] { folder(01777); }, "folder",
         "it may be written by others (mode 1777; chmod go-w folder)"},
        {"another user's", [&] { folder(0700, 12345); }, "folder", "it belongs to another user (uid 12345)"},
        {"the user's link to the user's folder",
         [&] {
             folder(0700);
             link("folder");
         },
         "link", ""},
        {"another user's link",
         [&] {
             folder(0700);
             link("folder", 12345);
         },
         "link", "it is a symbolic link of another user (uid 12345)"},
        {"a link to nothing", [&] { link("gone"); }, "link", "it is a symbolic link to nothing"},
        {"a file", [] { put("folder", GOOD); }, "folder", "it is a regular file, not a folder"},
        {"nothing", [] {}, "folder", "it is not there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_working_directory();
        ASSERT_NO_FATAL_FAILURE(c.place());
        EXPECT_EQ(not_own_folder(c.judged), c.cause);
    }
}
#else
TEST_F(ConfigFile, TrustChecksOfOwnersModesAndLinks) {
    GTEST_SKIP() << "the cases give files to another user: Linux, as root, only";
}
#endif

// Windows' analogue of the modes: a file whose access control list lets anyone but the user, the
// system and the administrators write it is refused, with the command that makes it the user's
// alone. (Giving the file to another owner needs privileges that the tests do not have.)
#if defined(_WIN32)
struct AccessCase {
    const char* name;
    const wchar_t* others; // an account's identifier, or none
    DWORD access;
    bool refused;
};

class ConfigFileAccess : public ConfigFile {
  protected:
    void expect_loaded_or_refused(const std::vector<AccessCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            init_client();
            write_file(CONFIG_FILE, R"({"authenticationToken": "t"})");
            ASSERT_TRUE(set_access_list(CONFIG_FILE, c.others, c.access));
            capture_stderr();
            const bool loaded = load_config();
            const std::string err = stderr_text();
            if (!c.refused) {
                EXPECT_TRUE(loaded);
                EXPECT_EQ(err, "");
                EXPECT_EQ(AUTH_TOKEN, "t");
            } else {
                EXPECT_FALSE(loaded);
                EXPECT_EQ(
                    err,
                    "Cannot load plugin_config.json: it may be written by others (its access control list "
                    "lets " +
                        account_name(c.others) +
                        " write it; icacls plugin_config.json /inheritance:r /grant:r %USERNAME%:F)\n");
                EXPECT_FALSE(AUTH_TOKEN.has_value());
            }
            QFile::remove(QString::fromUtf8(CONFIG_FILE));
        }
    }
};

TEST_F(ConfigFileAccess, AFileThatEveryoneMayWriteIsRefused) {
    expect_loaded_or_refused({
        {"the user's alone", nullptr, 0, false},
        {"everyone may read", L"S-1-1-0", FILE_GENERIC_READ, false},
        {"everyone may write", L"S-1-1-0", FILE_GENERIC_READ | FILE_GENERIC_WRITE, true},
        {"everyone has full control", L"S-1-1-0", FILE_ALL_ACCESS, true},
    });
}

TEST_F(ConfigFileAccess, AFileThatOtherAccountsMayWriteIsRefused) {
    if (under_wine()) {
        GTEST_SKIP() << "Wine keeps a file's access control list only as its POSIX mode, which has no "
                        "entries for other accounts than the user and Everyone";
    }
    expect_loaded_or_refused({
        {"the administrators may write", L"S-1-5-32-544", FILE_ALL_ACCESS, false},
        {"the system may write", L"S-1-5-18", FILE_ALL_ACCESS, false},
        {"the users may append", L"S-1-5-32-545", FILE_APPEND_DATA, true},
        {"signed-in users may change the list", L"S-1-5-11", WRITE_DAC, true},
    });
}
#endif

// A named pipe needs POSIX's mkfifo; Windows has no such file, and the test is skipped there.
#if !defined(_WIN32)
// A file refused unread is never opened afterwards, not even to look for keep_in_sync in it: a
// named pipe, which open() would wait on for a writer, ends the client as any refused file does.
TEST_F(ConfigFile, ARefusedFileIsNeverOpenedAndTheClientEnds) {
    ASSERT_EQ(::mkfifo(CONFIG_FILE, 0600), 0);
    capture_stderr();
    run_in_background();
    const bool ended = wait_until([] { return client_phase() == ClientPhase::ended; });
    if (!ended) {
        QFile writer(QString::fromUtf8(CONFIG_FILE)); // releases a reader, so that the test can end
        writer.open(QIODevice::WriteOnly);
    }
    wait_for_client_end();
    EXPECT_TRUE(ended) << "the client waits on the named pipe";
    EXPECT_EQ(stderr_text(), "Cannot load plugin_config.json: it is a named pipe, not a regular file\n");
}
#else
TEST_F(ConfigFile, ARefusedFileIsNeverOpenedAndTheClientEnds) {
    GTEST_SKIP() << "needs a named pipe (POSIX)";
}
#endif

// The first start's file: created owner-only where nothing stands at its name, and never over
// what does (a file, or a link that names nothing yet, which would be written through).
TEST_F(ConfigFile, TheFirstStartsFileIsCreatedOnlyWhereNothingStands) {
    std::string error;
    ASSERT_TRUE(create_config(FIRST_START_CONFIG, error)) << error;
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(), FIRST_START_CONFIG);
    expect_owner_only(CONFIG_FILE);
    ASSERT_TRUE(load_config());
    EXPECT_TRUE(current_settings().keep_in_sync);
    EXPECT_TRUE(current_settings().live_layout);
    EXPECT_FALSE(current_settings().compact || current_settings().always_on_top ||
                 current_settings().logging);

    write_file(CONFIG_FILE, R"({"api_url": "ws://127.0.0.1:9"})");
    EXPECT_FALSE(create_config(FIRST_START_CONFIG, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(), R"({"api_url": "ws://127.0.0.1:9"})");

    // A link left where the file goes is not followed. Windows has no such link for a user to
    // make: QFile::link makes a shortcut there, a file of its own.
#if !defined(_WIN32)
    ASSERT_TRUE(QFile::remove(QString::fromUtf8(CONFIG_FILE)));
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere.json"), QString::fromUtf8(CONFIG_FILE)));
    EXPECT_FALSE(create_config(FIRST_START_CONFIG, error));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("elsewhere.json")));
#endif
}

// A switch from the menu writes the file at once; one read but not usable (it may hold the token
// the user has to correct) is left whole.
TEST_F(ConfigFile, ASwitchIsSavedAtOnceButNeverOverAFileThatCouldNotBeUsed) {
    write_file(CONFIG_FILE, R"({"authenticationToken": "t", "keep_in_sync": true, "x": [1]})");
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_setting("keep_in_sync", false));
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": \"t\",\n    \"api_url\": \"ws://127.0.0.1:8001\",\n"
              "    \"keep_in_sync\": false,\n    \"x\": [1]\n}");
    EXPECT_FALSE(save_setting("no_such_setting", true));

    const QByteArray broken = R"({"authenticationToken": "t", "keep_in_sync": true,)";
    write_file(CONFIG_FILE, broken);
    capture_stderr();
    EXPECT_FALSE(load_config());
    EXPECT_FALSE(save_setting("compact", true));
    const std::string lines = stderr_text();
    EXPECT_NE(lines.find("Cannot switch compact: plugin_config.json could not be used when Quorvex started"),
              std::string::npos)
        << lines;
    EXPECT_EQ(read_file(CONFIG_FILE), broken);
    EXPECT_FALSE(current_settings().compact);
}

// A token goes only to the endpoint that granted it. The file keeps each one by that endpoint
// (`tokens`); `authenticationToken` is api_url's, and a file without `tokens` has its token taken
// as api_url's, as one written by hand has.
TEST_F(ConfigFile, ATokenIsApiUrlsOnlyWhenNoOtherEndpointGrantedIt) {
    struct Case {
        const char* text;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {R"({"authenticationToken": "A", "api_url": "ws://h:1"})", "A"},
        {R"({"authenticationToken": "A", "api_url": "ws://h:2", "tokens": {"ws://h:1": "A"}})", std::nullopt},
        {R"({"authenticationToken": null, "api_url": "ws://h:2", "tokens": {"ws://h:1": "A", "ws://h:2": "B"}})",
         "B"},
        {R"({"authenticationToken": "A", "api_url": "ws://h:1", "tokens": {"ws://h:1": "A", "ws://h:2": "B"}})",
         "A"},
        {R"({"authenticationToken": "A", "api_url": "ws://h:2", "tokens": {"ws://h:1": "B"}})", "A"},
        {R"({"authenticationToken": "A", "api_url": "ws://h:1", "tokens": "ws://h:1"})", "A"},
        {R"({"authenticationToken": "A", "api_url": "ws://h:2", "tokens": {"ws://h:1": 5, "ws://h:3": ""}})",
         "A"},
    };
    for (const auto& c : cases) {
        init_client();
        write_file(CONFIG_FILE, c.text);
        ASSERT_TRUE(load_config()) << c.text;
        EXPECT_EQ(AUTH_TOKEN, c.token) << c.text;
    }
}

// Picks from the instances menu, each followed by the connection to the endpoint picked: the file
// after each step. A token granted or replaced at one endpoint is that one's alone, also when it is
// granted on a connection that stays open after a pick of another.
TEST_F(ConfigFile, APickKeepsEachTokenForTheEndpointThatGrantedIt) {
    const std::string one = "ws://127.0.0.1:8001";
    const std::string two = "ws://127.0.0.1:8002";
    const auto file = [&](const char* token, const std::string& url, const std::string& tokens) {
        return std::string("{\n    \"authenticationToken\": ") + token + ",\n    \"api_url\": \"" + url +
               "\"" + (tokens.empty() ? "" : ",\n    \"tokens\": " + tokens) +
               ",\n    \"live_layout\": true\n}";
    };
    write_file(CONFIG_FILE, R"({"authenticationToken": "A", "live_layout": true})");
    ASSERT_TRUE(load_config());
    use_token_of(one);
    struct Step {
        const char* what;
        std::function<bool()> run;
        std::optional<std::string> sent; // the token the connection open now authenticates with
        std::string file;
    };
    const Step steps[] = {
        {"8002 picked",
         [&] {
             return save_endpoint({two, "", {}});
         },
         "A", file("null", two, R"({"ws://127.0.0.1:8001":"A"})")},
        {"a token granted on the open connection to 8001", [] { return save_token("A2"); }, "A2",
         file("null", two, R"({"ws://127.0.0.1:8001":"A2"})")},
        {"connected to 8002", [&] { return use_token_of(two), true; }, std::nullopt,
         file("null", two, R"({"ws://127.0.0.1:8001":"A2"})")},
        {"8002 grants one", [] { return save_token("B"); }, "B",
         file("\"B\"", two, R"({"ws://127.0.0.1:8001":"A2","ws://127.0.0.1:8002":"B"})")},
        {"8001 picked again",
         [&] {
             return save_endpoint({one, "", {}});
         },
         "B", file("\"A2\"", one, R"({"ws://127.0.0.1:8001":"A2","ws://127.0.0.1:8002":"B"})")},
        {"connected to 8001", [&] { return use_token_of(one), true; }, "A2",
         file("\"A2\"", one, R"({"ws://127.0.0.1:8001":"A2","ws://127.0.0.1:8002":"B"})")},
        {"8001 refused it and granted another", [] { return save_token("A3"); }, "A3",
         file("\"A3\"", one, R"({"ws://127.0.0.1:8002":"B","ws://127.0.0.1:8001":"A3"})")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.run());
        EXPECT_EQ(locked(AUTH_TOKEN), step.sent);
        EXPECT_EQ(read_file(CONFIG_FILE).toStdString(), step.file);
    }
    // The next start: api_url's token, and 8002's kept for it.
    ASSERT_TRUE(load_config());
    EXPECT_EQ(AUTH_TOKEN, "A3");
    use_token_of(two);
    EXPECT_EQ(AUTH_TOKEN, "B");

    // With every setting off, a save writes the token of api_url and api_url alone, as ever.
    write_file(CONFIG_FILE, R"({"authenticationToken": "A", "api_url": "ws://127.0.0.1:8002",
                                "tokens": {"ws://127.0.0.1:8001": "A", "ws://127.0.0.1:8002": "B"}})");
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": \"B\",\n    \"api_url\": \"ws://127.0.0.1:8002\"\n}");
}

// `instance_tokens` keeps the token that each instance of VTube Studio granted, by its instanceID, the
// one used longest ago first: read within its bounds, and written back after `tokens`, with every
// other member kept in its order. A malformed entry is ignored, with one line for them all.
TEST_F(ConfigFile, TheInstancesTokensAreReadWithinTheirBoundsAndWrittenBack) {
    using nlohmann::ordered_json;
    const std::string id_at_bound(MAX_INSTANCE_ID_BYTES, 'i');
    const std::string token_at_bound(MAX_TOKEN_BYTES, 't');
    ordered_json twenty = ordered_json::object();
    ordered_json last_sixteen = ordered_json::object();
    for (int i = 0; i < 20; ++i) {
        twenty["id-" + std::to_string(i)] = "token-" + std::to_string(i);
        if (i >= 4) {
            last_sixteen["id-" + std::to_string(i)] = "token-" + std::to_string(i);
        }
    }
    const std::string entries_line =
        " of instance_tokens in plugin_config.json: each is an instance ID of 1 to "
        "64 bytes with a token of 1 to 64 bytes\n";
    struct Case {
        const char* what;
        ordered_json member;
        ordered_json kept; // null: none written
        std::string line;
    };
    const Case cases[] = {
        {"two instances", {{"b", "B"}, {"a", "A"}}, {{"b", "B"}, {"a", "A"}}, ""},
        {"an ID and a token at their bounds",
         {{id_at_bound, token_at_bound}},
         {{id_at_bound, token_at_bound}},
         ""},
        {"past the bounds, empty, and not text",
         {{"a", "A"},
          {id_at_bound + "i", "X"},
          {"b", token_at_bound + "t"},
          {"", "E"},
          {"c", ""},
          {"d", 5},
          {"e", nullptr},
          {"f", {"F"}},
          {"g", "G"}},
         {{"a", "A"}, {"g", "G"}},
         "Ignored 7 entries" + entries_line},
        {"one malformed entry alone", {{"a", {{"token", "A"}}}}, nullptr, "Ignored 1 entry" + entries_line},
        {"not an object",
         {"a", "A"},
         nullptr,
         "Ignored instance_tokens in plugin_config.json: it is not a JSON object of instance IDs and their "
         "tokens\n"},
        {"more than sixteen: the last ones", twenty, last_sixteen, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ordered_json file = {{"authenticationToken", "T"},
                             {"note", {{"kept", true}}},
                             {"instance_tokens", c.member},
                             {"live_layout", true},
                             {"tokens", {{"ws://127.0.0.1:8002", "E"}}},
                             {"x", {1, 2}}};
        write_file(CONFIG_FILE, QByteArray::fromStdString(file.dump(4)));
        capture_stderr();
        ASSERT_TRUE(load_config());
        EXPECT_EQ(stderr_text(), c.line);
        ASSERT_TRUE(save_config());
        const std::string written =
            "{\n    \"authenticationToken\": \"T\",\n    \"api_url\": \"ws://127.0.0.1:8001\",\n"
            "    \"tokens\": {\"ws://127.0.0.1:8002\":\"E\",\"ws://127.0.0.1:8001\":\"T\"}" +
            (c.kept.is_null() ? std::string() : ",\n    \"instance_tokens\": " + c.kept.dump()) +
            ",\n    \"note\": {\"kept\":true},\n    \"live_layout\": true,\n    \"x\": [1,2]\n}";
        EXPECT_EQ(read_file(CONFIG_FILE).toStdString(), written);
        // What was written reads back as it is, without a line.
        capture_stderr();
        ASSERT_TRUE(load_config());
        ASSERT_TRUE(save_config());
        EXPECT_EQ(stderr_text(), "");
        EXPECT_EQ(read_file(CONFIG_FILE).toStdString(), written);
    }
    // With every setting off a save writes the token and the endpoint alone, as ever.
    write_file(CONFIG_FILE, R"({"authenticationToken": "T", "instance_tokens": {"a": "A"}})");
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": \"T\",\n    \"api_url\": \"ws://127.0.0.1:8001\"\n}");
}

// Picks of instances, each followed by the connection to it: the token sent and the tokens kept by
// instance and by endpoint after each step. An instance gets only the token it granted, at whatever
// port it is heard; a token granted or replaced is that instance's alone; a pick that leaves a
// connection to an endpoint which took its token gives it to the one instance heard there.
TEST_F(ConfigFile, APickSendsAnInstanceOnlyTheTokenItGrantedWhereverItIs) {
    using nlohmann::ordered_json;
    const std::string one = "ws://127.0.0.1:8001";
    const std::string two = "ws://127.0.0.1:8002";
    const std::string three = "ws://127.0.0.1:8003";
    write_file(CONFIG_FILE, R"({"authenticationToken": "A", "live_layout": true})");
    ASSERT_TRUE(load_config());
    use_token_of(one); // the connection at the start, to api_url
    const auto member = [](const char* name) {
        const auto file = ordered_json::parse(read_file(CONFIG_FILE).toStdString());
        return file.contains(name) ? file[name] : ordered_json();
    };
    const std::vector<std::pair<std::string, std::string>> both_alone = {{one, "a"}, {two, "b"}};
    struct Step {
        const char* what;
        std::function<bool()> run;
        std::optional<std::string> sent; // the token the connection open now authenticates with
        ordered_json instance_tokens;
        ordered_json tokens;
    };
    const Step steps[] = {
        {"b picked before 8001 took its token: a gets none",
         [&] {
             return save_endpoint({two, "b", both_alone});
         },
         "A",
         nullptr,
         {{one, "A"}}},
        {"8001 took it, but two instances are heard there",
         [&] {
             return token_accepted(), save_endpoint({two, "b", {{two, "b"}}});
         },
         "A",
         nullptr,
         {{one, "A"}}},
        {"8001 took it, and a alone is heard there",
         [&] {
             return save_endpoint({two, "b", both_alone});
         },
         "A",
         {{"a", "A"}},
         {{one, "A"}}},
        {"connected to b, which granted none",
         [&] { return use_token_of(two), true; },
         std::nullopt,
         {{"a", "A"}},
         {{one, "A"}}},
        {"b grants one",
         [] { return save_token("B"); },
         "B",
         {{"a", "A"}, {"b", "B"}},
         {{one, "A"}, {two, "B"}}},
        {"a picked",
         [&] {
             return save_endpoint({one, "a", both_alone});
         },
         "B",
         {{"a", "A"}, {"b", "B"}},
         {{one, "A"}, {two, "B"}}},
        {"connected to a",
         [&] { return use_token_of(one), true; },
         "A",
         {{"b", "B"}, {"a", "A"}},
         {{two, "B"}, {one, "A"}}},
        {"a refused it and granted another: b's stays",
         [] { return save_token("A2"); },
         "A2",
         {{"b", "B"}, {"a", "A2"}},
         {{two, "B"}, {one, "A2"}}},
        {"b heard at another port, picked and connected to",
         [&] {
             return save_endpoint({three, "b", {}}) && (use_token_of(three), true);
         },
         "B",
         {{"a", "A2"}, {"b", "B"}},
         {{two, "B"}, {one, "A2"}, {three, "B"}}},
        {"c, another instance, at b's old port: 8002's token is not sent to it",
         [&] {
             return save_endpoint({two, "c", {}}) && (use_token_of(two), true);
         },
         std::nullopt,
         {{"a", "A2"}, {"b", "B"}},
         {{two, "B"}, {one, "A2"}, {three, "B"}}},
        {"c grants one: 8002's is c's",
         [] { return save_token("C"); },
         "C",
         {{"a", "A2"}, {"b", "B"}, {"c", "C"}},
         {{one, "A2"}, {three, "B"}, {two, "C"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.run());
        ASSERT_TRUE(save_config()); // what is kept now, also after a connection's start
        EXPECT_EQ(locked(AUTH_TOKEN), step.sent);
        EXPECT_EQ(member("instance_tokens"), step.instance_tokens);
        EXPECT_EQ(nlohmann::json(member("tokens")), nlohmann::json(step.tokens)); // in any order
        EXPECT_EQ(member("api_url"), vts_url());
    }

    // A pick whose save fails changes nothing: the endpoint, the instance connected to, its tokens.
    ASSERT_TRUE(QFile::remove(QString::fromUtf8(CONFIG_FILE)));
    ASSERT_TRUE(QDir().mkdir(QString::fromUtf8(CONFIG_FILE)));
    capture_stderr();
    EXPECT_FALSE(save_endpoint({one, "a", both_alone}));
    stderr_text();
    EXPECT_EQ(vts_url(), two);
    use_token_of(two);
    EXPECT_EQ(locked(AUTH_TOKEN), "C");
    ASSERT_TRUE(QDir().rmdir(QString::fromUtf8(CONFIG_FILE)));

    // The tokens of sixteen instances are kept, the one used longest ago going first.
    for (int i = 0; i < 14; ++i) {
        const std::string url = "ws://127.0.0.1:" + std::to_string(9000 + i);
        ASSERT_TRUE(save_endpoint({url, "n" + std::to_string(i), {}}));
        use_token_of(url);
        ASSERT_TRUE(save_token("N" + std::to_string(i)));
    }
    const ordered_json kept = member("instance_tokens");
    ASSERT_EQ(kept.size(), MAX_KEPT_TOKENS);
    EXPECT_EQ(kept.begin().key(), "b"); // a, used longest ago, went first
    EXPECT_FALSE(kept.contains("a"));
    EXPECT_EQ(kept.value("n13", ""), "N13");
}

// What the writer writes, the reader reads: a token longer than VTube Studio gives is refused, a
// folded group's name past its bound is left out, and a save whose text would pass the reader's
// limit is refused with one line and the old file kept. After each, the file loads.
TEST_F(ConfigFile, TheWriterNeverWritesWhatTheReaderRefuses) {
    struct Size {
        size_t bytes;
        bool within; // the bound
    };
    const QByteArray old = R"({"authenticationToken": "old", "live_layout": true})";
    const auto from_the_old_file = [&](const QByteArray& text) {
        write_file(CONFIG_FILE, text);
        ASSERT_TRUE(load_config());
        capture_stderr();
    };
    for (const auto& c :
         {Size{MAX_TOKEN_BYTES, true}, Size{MAX_TOKEN_BYTES + 1, false}, Size{70'000, false}}) {
        SCOPED_TRACE("a token of " + std::to_string(c.bytes) + " bytes");
        ASSERT_NO_FATAL_FAILURE(from_the_old_file(old));
        EXPECT_EQ(save_token(std::string(c.bytes, 't')), c.within);
        EXPECT_EQ(stderr_text(), c.within ? ""
                                          : "Refused the token that VTube Studio sent: it has " +
                                                std::to_string(c.bytes) +
                                                " bytes, more than the 64 of a token; it is not stored\n");
        EXPECT_EQ(read_file(CONFIG_FILE) == old, !c.within);
        EXPECT_EQ(AUTH_TOKEN == "old", !c.within);
        EXPECT_TRUE(load_config());
    }

    for (const auto& c :
         {Size{MAX_KEPT_TEXT_BYTES, true}, Size{MAX_KEPT_TEXT_BYTES + 1, false}, Size{70'000, false}}) {
        SCOPED_TRACE("a folded group's name of " + std::to_string(c.bytes) + " bytes");
        ASSERT_NO_FATAL_FAILURE(from_the_old_file(old));
        const std::string name(c.bytes, 'g');
        EXPECT_TRUE(save_member("folded_groups", nlohmann::json({"Expressions", name}).dump()));
        EXPECT_EQ(stderr_text(),
                  c.within
                      ? ""
                      : "Left out of folded_groups in plugin_config.json: 1 text of more than 1024 bytes\n");
        const std::vector<std::string> kept = c.within ? std::vector<std::string>{"Expressions", name}
                                                       : std::vector<std::string>{"Expressions"};
        EXPECT_EQ(kept_member("folded_groups"), nlohmann::json(kept).dump());
        EXPECT_TRUE(load_config());
    }

    // A member of the file's own fills it up to some hundred bytes below the limit; then a fold
    // takes it to the limit, or one byte past it.
    const QByteArray padded = "{\"authenticationToken\": \"old\", \"live_layout\": true, \"note\": \"" +
                              QByteArray(MAX_CONFIG_BYTES - 600, 'n') + "\"}";
    write_file(CONFIG_FILE, padded);
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    const auto unfolded = static_cast<size_t>(read_file(CONFIG_FILE).size());
    const size_t member = std::string(",\n    \"folded_groups\": [\"\"]").size();
    const auto limit = static_cast<size_t>(MAX_CONFIG_BYTES);
    for (const auto& c : {Size{limit, true}, Size{limit + 1, false}}) {
        SCOPED_TRACE("a file of " + std::to_string(c.bytes) + " bytes");
        ASSERT_NO_FATAL_FAILURE(from_the_old_file(padded));
        const QByteArray before = read_file(CONFIG_FILE);
        const std::string name(c.bytes - unfolded - member, 'g');
        EXPECT_EQ(save_member("folded_groups", nlohmann::json({name}).dump()), c.within);
        EXPECT_EQ(stderr_text(), c.within ? ""
                                          : "Cannot save plugin_config.json: it would have " +
                                                std::to_string(c.bytes) +
                                                " bytes, more than the 65536 a configuration may have; the "
                                                "file is left as it was\n");
        EXPECT_EQ(static_cast<size_t>(read_file(CONFIG_FILE).size()),
                  c.within ? c.bytes : static_cast<size_t>(before.size()));
        EXPECT_EQ(kept_member("folded_groups").empty(), !c.within);
        EXPECT_TRUE(load_config());
    }
}
