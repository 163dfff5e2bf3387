#include "client_fixture.h"
#include "client_state.h"

#include <QFile>

// Linux: file modes, and capabilities. macOS: file modes. Windows: neither (below).
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <sys/stat.h>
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

// A file's owner, group and other bits, as chmod takes them. Windows has no such modes (README says
// what keeps the token file private there): the checks of modes are left out there, and the tests
// that set a mode are skipped.
#if !defined(_WIN32)
constexpr bool has_file_modes = true;
unsigned mode_of(const char* name) {
    struct stat st {};
    ::stat(name, &st);
    return st.st_mode & 0777;
}
bool set_mode(const char* name, unsigned mode) {
    return ::chmod(name, static_cast<mode_t>(mode)) == 0;
}
#else
constexpr bool has_file_modes = false;
unsigned mode_of(const char*) {
    return 0;
}
bool set_mode(const char*, unsigned) {
    return false;
}
#endif

void expect_owner_only(const char* name) {
    if (has_file_modes) {
        EXPECT_EQ(mode_of(name), 0600u) << name;
    }
}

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
    if (!has_file_modes) {
        GTEST_SKIP() << "files have no mode that lets others read them here";
    }
    write_file(CONFIG_FILE, R"({"authenticationToken": "t"})");
    ASSERT_TRUE(set_mode(CONFIG_FILE, 0644));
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
