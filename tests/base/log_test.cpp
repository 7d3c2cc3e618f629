/*
 * Checks the logger. Lines go to zel_wire.log in the TEMP folder, or in the current folder when
 * TEMP is unset, each prefixed with time, process id and thread id. zel_host.log is written only
 * when ZEL_HOST_DEBUG is read as on, and that switch is decided once per process. Lines from an
 * audio callback are queued and written by a writer thread, and a full queue drops lines and later
 * notes the drop. TempFolder points TEMP at a fresh folder for each test, and lineText checks the
 * prefix shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/audio_thread.h"
#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, used as TEMP.
struct TempFolder {
    fs::path dir;
    explicit TempFolder(const char* name) {
        static const fs::path base = fs::current_path() / "log_test_tmp";
        dir = base / name;
        // The folder is removed and recreated so that no file from an earlier run is read.
        fs::remove_all(dir);
        fs::create_directories(dir);
        zel::setEnvVar("TEMP", dir.string().c_str());
    }
    ~TempFolder() {
        // Flushes first so queued lines are written before the folder goes. The error_code
        // overload keeps a failed removal from throwing in the destructor.
        zel::flushLog();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string read(const char* name) const {
        std::string s;
        zel::readFile((dir / name).string(), s);
        return s;
    }
};

// "HH:MM:SS.mmm p<pid> t<tid> <text>": returns the text, or nothing when the
// line does not have that form.
std::optional<std::string> lineText(const std::string& line) {
    // 'd' must be a digit and every other character must match exactly, as in "12:03:45.678 p".
    const char* shape = "dd:dd:dd.ddd p";
    size_t i = 0;
    for (; shape[i]; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return std::nullopt;
    }
    // Advances at past a run of digits and reports whether at least one was consumed.
    auto digits = [&](size_t& at) {
        size_t start = at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        return at > start;
    };
    // After the pid digits comes " t", then the thread digits and a space. For "12:03:45.678 p42
    // t7 proc: hello" the result is "proc: hello".
    if (!digits(i) || line.compare(i, 2, " t") != 0) return std::nullopt;
    i += 2;
    if (!digits(i) || i >= line.size() || line[i] != ' ') return std::nullopt;
    return line.substr(i + 1);
}

}  // namespace

TEST(Log, WireLineFormat) {
    TempFolder t("format");
    zel::logLine("proc: hello");
    zel::logLine(static_cast<const char*>(nullptr));  // does nothing
    zel::logLinef("bus: inputs=%d fed=0x%02x", 2, 3);
    std::string text = t.read("zel_wire.log");
    std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(lineText(first).value_or("<bad form>"), "proc: hello");
    EXPECT_NE(text.find(" bus: inputs=2 fed=0x03\n"), std::string::npos);
    // Exactly two lines are written, so the null call wrote nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(Log, WithoutTempTheCurrentFolderIsUsed) {
    TempFolder t("cwd");
    fs::path old = fs::current_path();
    fs::current_path(t.dir);
    // TEMP is unset after moving into the test folder, so the log lands there. The old folder is
    // restored before the file is read.
    zel::setEnvVar("TEMP", nullptr);
    EXPECT_EQ(zel::tempFolder(), ".");
    zel::logLine("module: GetPluginFactory");
    fs::current_path(old);
    EXPECT_NE(t.read("zel_wire.log").find("module: GetPluginFactory"), std::string::npos);
}

// The host-debug switch is read once per process, so every value is tried in
// a process of its own (this test program run again for the one case). The
// value is then flipped: the first decision must hold.
TEST(Log, HostDebugLogFollowsTheSwitchReadOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;  // null: unset
        bool on;
    };
    // " 1" with a leading space counts as off, while "10" counts as on.
    const Case cases[] = {{nullptr, false}, {"0", false}, {" 1", false}, {"1", true}, {"10", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : std::string("unset"));
        TempFolder t("hostdebug");
        EXPECT_EXIT(
            {
                zel::setEnvVar("ZEL_HOST_DEBUG", c.value);
                zel::hostDebug("stage: %d", 1);
                zel::setEnvVar("ZEL_HOST_DEBUG", c.on ? "0" : "1");
                zel::hostDebug("stage: %d", 2);
                zel::hostDebugText(nullptr);
                zel::flushLog();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        if (c.on) {
            EXPECT_EQ(t.read("zel_host.log"), "stage: 1\nstage: 2\n\n");
        } else {
            // When the log is off, no host log file is created at all.
            EXPECT_FALSE(zel::fileExists((t.dir / "zel_host.log").string()));
        }
    }
}

TEST(Log, AudioThreadLinesAreQueuedAndWrittenWithTheirThread) {
    TempFolder t("audio");
    zel::logLine("main: before");  // starts the writer
    std::thread audio([&] {
        // The scope marks this thread as inside an audio callback until it ends. The main thread
        // is shown unmarked afterwards.
        zel::AudioCallbackScope scope;
        EXPECT_TRUE(zel::inAudioCallback());
        for (int i = 0; i < 50; ++i) zel::logLinef("render: block %d", i);
    });
    audio.join();
    EXPECT_FALSE(zel::inAudioCallback());
    // The flush drains the queued audio lines before the file is read.
    zel::flushLog();
    std::string text = t.read("zel_wire.log");
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(text.find("render: block " + std::to_string(i) + "\n"), std::string::npos) << i;
    // Every queued line keeps the full line format.
    size_t pos = 0;
    int lines = 0;
    while ((pos = text.find('\n')) != std::string::npos) {
        std::string line = text.substr(0, pos);
        text.erase(0, pos + 1);
        EXPECT_TRUE(lineText(line).has_value()) << line;
        ++lines;
    }
    // One main-thread line plus 50 audio lines makes 51.
    EXPECT_EQ(lines, 51);
}

TEST(Log, AFullAudioQueueDropsLinesWithoutBlocking) {
    TempFolder t("flood");
    zel::stopLogWriter();  // no writer: the queue fills up
    std::thread audio([] {
        zel::AudioCallbackScope scope;
        // 2000 lines with no writer overflow the queue. join returning shows that logLine did not
        // block.
        for (int i = 0; i < 2000; ++i) zel::logLine("render: flood");
    });
    audio.join();
    zel::logLine("main: after");  // restarts the writer
    zel::flushLog();
    zel::stopLogWriter();
    std::string text = t.read("zel_wire.log");
    // The dropped lines are reported by a notice written once the writer runs again.
    EXPECT_NE(text.find("audio-thread lines dropped"), std::string::npos);
    EXPECT_NE(text.find("main: after"), std::string::npos);
}
