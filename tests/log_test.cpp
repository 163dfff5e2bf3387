#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

// The log file's cases below use POSIX's calls on Linux; other systems skip them.
#if defined(__linux__)
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using ws_server::cut_text;
using ws_server::escaped_line;

TEST(LogLine, ControlCharactersAreEscapedAndTextStaysAsItIs) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain text, \"quotes\" and a \\ backslash", "plain text, \"quotes\" and a \\ backslash"},
        {"Lächeln 笑顔 😀", "Lächeln 笑顔 😀"},
        // a forged line, a carriage return that overwrites, a tab
        {"x\n2026-01-01 00:00:00,000 - ERROR - forged", "x\\n2026-01-01 00:00:00,000 - ERROR - forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        // the terminal's title and a cleared screen; NUL, DEL
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        // C1 controls (CSI), line and paragraph separators, a right-to-left override
        {"\u009b2J \u0085", "\\u009b2J \\u0085"},
        {"a\u2028b\u2029c\u202ed\u2066e", "a\\u2028b\\u2029c\\u202ed\\u2066e"},
        // bytes that are not UTF-8: lone continuation, overlong, a surrogate, cut short, beyond U+10FFFF
        {"\x80 \xc0\xaf \xed\xa0\x80 \xe7\xac \xf4\x90\x80\x80 \xff",
         "\\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe7\\xac \\xf4\\x90\\x80\\x80 \\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped_line(c.text), c.written) << c.text;
    }
}

TEST(LogLine, LongTextIsCutAtACharacterWithItsLength) {
    EXPECT_EQ(cut_text(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(cut_text(std::string(257, 'a')), std::string(256, 'a') + "... (257 bytes)");
    EXPECT_EQ(cut_text("abcdef", 4), "abcd... (6 bytes)");
    // "笑" is three bytes: a limit inside it keeps the characters before it whole.
    for (size_t limit : {3u, 4u, 5u}) {
        EXPECT_EQ(cut_text("abc笑d", limit), "abc... (7 bytes)") << limit;
    }
    EXPECT_EQ(cut_text("abc笑d", 6), "abc笑... (7 bytes)");
    EXPECT_EQ(cut_text("😀😀", 5), "😀... (8 bytes)");
}

// quorvex.log is trusted as plugin_config.json is: only the user's own file (through the user's
// own link) is written, owner-only from its first byte; a link of another user, a link to nothing,
// another user's file or one others may write is refused with one warning line, and never written.
// The cases use POSIX's links, owners and modes; those that give files to another user need root
// (as CI runs them), and say so when skipped. Windows has no such modes: the test is skipped there.
#if defined(__linux__)
namespace {

constexpr uid_t OTHER_USER = 12345;     // no user of this machine
constexpr uid_t STREAMER = 23456;       // neither
const char HOST_TEXT[] = "a host text"; // the line each case writes

// A file of `owner` with `bytes` and `mode`, or, with `link_to`, a symbolic link of `owner` there.
void place(const QString& path, const QByteArray& bytes, mode_t mode, uid_t owner,
           const char* link_to = nullptr) {
    const QByteArray name = QFile::encodeName(path);
    if (link_to) {
        ASSERT_EQ(::symlink(link_to, name.constData()), 0);
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
    }
    ASSERT_EQ(::lchown(name.constData(), owner, static_cast<gid_t>(-1)), 0);
}

struct stat entry_of(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// While it lives, the calling thread alone acts as `user` (its effective uid; the process's other
// threads stay root): the kernel judges its file calls as a streamer's, without root's overrides.
class ThreadAsUser {
  public:
    explicit ThreadAsUser(uid_t user) : acting_(::syscall(SYS_setresuid, -1, user, -1) == 0) {}
    ~ThreadAsUser() { ::syscall(SYS_setresuid, -1, 0, -1); }
    ThreadAsUser(const ThreadAsUser&) = delete;
    ThreadAsUser& operator=(const ThreadAsUser&) = delete;
    bool acting() const { return acting_; }

  private:
    bool acting_;
};

class LogFile : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { ws_server::set_log_file({}); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LogFile, OnlyTheUsersOwnFileIsWrittenOwnerOnly) {
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        bool gives_to_another_user;
        std::function<void(const QString& log)> put;
        const char* written; // the file that gets the line, or that must stay as it was
        std::string cause;   // empty: the line is written there
    };
    const Case cases[] = {
        {"none there", false, [](const QString&) {}, "quorvex.log", ""},
        {"the user's, others may read", false, [&](const QString& at) { place(at, "earlier\n", 0644, me); },
         "quorvex.log", ""},
        {"the user's link to the user's file", false,
         [&](const QString& at) {
             place(QFileInfo(at).dir().filePath("kept.log"), "earlier\n", 0600, me);
             place(at, {}, 0, me, "kept.log");
         },
         "kept.log", ""},
        {"a link to nothing", false, [&](const QString& at) { place(at, {}, 0, me, "profile"); }, "profile",
         "it is a symbolic link to nothing"},
        {"the user's file that others may write", false,
         [&](const QString& at) { place(at, "earlier\n", 0666, me); }, "quorvex.log",
         "it may be written by others (mode 0666; chmod go-w LOG)"},
        {"another user's link to the user's file", true,
         [&](const QString& at) {
             place(QFileInfo(at).dir().filePath("profile"), "echo hello\n", 0644, me);
             place(at, {}, 0, OTHER_USER, "profile");
         },
         "profile", "it is a symbolic link of another user (uid 12345)"},
        {"another user's file", true, [&](const QString& at) { place(at, "theirs\n", 0644, OTHER_USER); },
         "quorvex.log", "it belongs to another user (uid 12345)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gives_to_another_user && me != 0) {
            std::cout << "skipped: " << c.name << " (giving a file to another user needs root)\n";
            continue;
        }
        QTemporaryDir folder(dir.filePath(QStringLiteral("case")));
        ASSERT_TRUE(folder.isValid());
        const QString at = folder.filePath(QStringLiteral("quorvex.log"));
        const QString written = folder.filePath(QString::fromLatin1(c.written));
        ASSERT_NO_FATAL_FAILURE(c.put(at));
        const QByteArray before = bytes_of(written);
        const struct stat before_entry = entry_of(written);
        testing::internal::CaptureStderr();
        ws_server::set_log_file(at.toStdString());
        ws_server::log_warning(HOST_TEXT);
        ws_server::set_log_file({});
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.cause.empty()) {
            EXPECT_EQ(err, std::string(HOST_TEXT) + "\n");
            EXPECT_TRUE(bytes_of(written).startsWith(before)) << bytes_of(written).toStdString();
            EXPECT_TRUE(bytes_of(written).endsWith(" - WARNING - " + QByteArray(HOST_TEXT) + "\n"))
                << bytes_of(written).toStdString();
            EXPECT_EQ(entry_of(written).st_mode & 07777, 0600u) << std::oct << entry_of(written).st_mode;
        } else {
            std::string cause = c.cause;
            if (const size_t mark = cause.find("LOG"); mark != std::string::npos) {
                cause.replace(mark, 3, at.toStdString());
            }
            EXPECT_EQ(err, "Cannot write " + at.toStdString() + ": " + cause + "\n" + HOST_TEXT + "\n");
            EXPECT_EQ(bytes_of(written), before);
            EXPECT_EQ(entry_of(written).st_mode, before_entry.st_mode); // (0: nothing made there)
            EXPECT_EQ(entry_of(written).st_uid, before_entry.st_uid);
        }
    }
}

// The earlier file's name is given by a rename that replaces what stands there and follows no
// link: in a folder of another user that anyone may write in (sticky, as /tmp is), their link at
// quorvex.log.1 can be neither removed nor replaced by the streamer, and the file stops there with
// one warning line instead of being copied through the link. The streamer is this thread acting as
// a user of its own, which needs root.
TEST_F(LogFile, TheEarlierFileNeverGoesThroughALinkPlantedAtItsName) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the folder and the link are another user's, and the streamer a third: needs root";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), OTHER_USER, OTHER_USER), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString at = QDir(shared).filePath(QStringLiteral("quorvex.log"));
    const QString planted = QDir(shared).filePath(QStringLiteral("planted"));
    ASSERT_NO_FATAL_FAILURE(place(at + QStringLiteral(".1"), {}, 0, OTHER_USER, "planted"));

    testing::internal::CaptureStderr();
    {
        const ThreadAsUser streamer(STREAMER);
        ASSERT_TRUE(streamer.acting());
        ws_server::set_log_file(at.toStdString());
        const std::string long_line(4000, 'x');
        for (int i = 0; i < 300; ++i) { // 1.2 MB: past the bound once
            ws_server::log_warning(long_line);
        }
        ws_server::set_log_file({});
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entry_of(planted).st_mode, 0u) << "a file was made through the link";
    EXPECT_TRUE(S_ISLNK(entry_of(at + QStringLiteral(".1")).st_mode));
    EXPECT_EQ(entry_of(at).st_uid, STREAMER);
    EXPECT_LE(entry_of(at).st_size, ws_server::MAX_LOG_FILE_BYTES);
    const std::string refusal = "Cannot start " + at.toStdString() + " anew: ";
    const size_t first = err.find(refusal);
    EXPECT_NE(first, std::string::npos) << err.substr(0, 300);
    EXPECT_EQ(err.find(refusal, first + 1), std::string::npos) << "more than one line";
}
#else
TEST(LogFile, OnlyTheUsersOwnFileIsWrittenOwnerOnly) {
    GTEST_SKIP() << "the cases use POSIX's links, owners and modes: Linux only";
}
#endif
