#include "client_fixture.h"
#include "client_state.h"

#include <QFile>
#include <sys/stat.h>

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

mode_t mode_of(const char* name) {
    struct stat st {};
    ::stat(name, &st);
    return st.st_mode & 0777;
}

} // namespace

using ConfigFile = ClientFixture;

TEST_F(ConfigFile, SaveWritesTheTwoMembersOwnerOnlyWithTextAsItself) {
    write_file(CONFIG_FILE, R"({"api_url": "ws://127.0.0.1:9", "extra": 1, "authenticationToken": "old"})");
    ASSERT_TRUE(load_config());
    AUTH_TOKEN = "tök-笑-😀";
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": \"tök-笑-😀\",\n    \"api_url\": \"ws://127.0.0.1:9\"\n}");
    EXPECT_EQ(mode_of(CONFIG_FILE), 0600u);
}

TEST_F(ConfigFile, SaveWithoutAFileWritesNullTokenAndDefaultEndpoint) {
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_file(CONFIG_FILE).toStdString(),
              "{\n    \"authenticationToken\": null,\n    \"api_url\": \"ws://127.0.0.1:8001\"\n}");
    EXPECT_EQ(mode_of(CONFIG_FILE), 0600u);
}

TEST_F(ConfigFile, AFileThatOthersCanReadIsReplacedByAnOwnerOnlyOne) {
    write_file(CONFIG_FILE, R"({"authenticationToken": "t"})");
    ::chmod(CONFIG_FILE, 0644);
    ASSERT_TRUE(load_config());
    ASSERT_TRUE(save_config());
    EXPECT_EQ(mode_of(CONFIG_FILE), 0600u);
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
