// Memory files: what is kept, what is ignored, and that a save never leaves
// a broken or unreadable file behind.
#include <gtest/gtest.h>

#include "assistant/memory_file.h"
#include "assistant/utf8_cut.h"
#include "base/env.h"
#include "base/log.h"
#include "tests/chat/chat_test_util.h"
#include "tests/chat/test_folder.h"

using namespace zel;
using zel::test::fileText;
using zel::test::freshFolder;
using zel::test::json;
using zel::test::memberNames;
using zel::test::Names;
using zel::test::writeText;

namespace {

// Builds n transcript entries that alternate user and assistant, starting with user. Their texts
// end in 0 to n-1, so the first and last numbers show which window was kept.
std::vector<TranscriptEntry> entries(int n, const std::string& text = "line ") {
    std::vector<TranscriptEntry> out;
    for (int i = 0; i < n; ++i) out.push_back({i % 2 ? "assistant" : "user", text + std::to_string(i)});
    return out;
}

// Walks the string by lead byte: below 0x80 is one byte, 110xxxxx two, 1110xxxx three and 11110xxx
// four; any other lead byte fails. Each following byte must be 10xxxxxx, and a sequence that runs
// past the end fails.
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (int k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Records the budgets it was asked for and changes nothing.
struct BudgetLog {
    // Every budget the save or load passed to the compactor, in call order. The conversation is
    // left unchanged, so any shrinking a test sees is done by the memory file code itself.
    std::vector<int> budgets;
    ConversationCompactor compactor() {
        // Captures this, so the BudgetLog must outlive the compactor it returns.
        return [this](JsonValue&, int budget) { budgets.push_back(budget); };
    }
};

}  // namespace

TEST(MemoryFile, SavesAndLoadsWhatTheSessionKeeps) {
    const auto dir = freshFolder("memory_roundtrip");
    const std::string path = (dir / "ai_memory.json").string();
    ConversationMemory memory;
    memory.conversation = json(R"([{"role":"system","content":"old prompt"},{"role":"user","content":"混音 please"},)"
                               R"({"role":"assistant","content":"done"}])");
    memory.transcript = entries(100);
    BudgetLog log;
    // The save compacts once with its own budget, and no temporary file is left behind after it
    // succeeds.
    ASSERT_TRUE(saveMemoryFile(path, memory, 90000, log.compactor()));
    EXPECT_EQ(log.budgets, std::vector<int>{90000});
    EXPECT_EQ(memory.transcript.size(), 100u);  // the session keeps its own
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const JsonValue saved = json(fileText(path));
    EXPECT_EQ(memberNames(saved), (Names{"version", "conversation", "transcript"}));
    EXPECT_EQ(numberMember(saved, "version", 0), 1);
    ASSERT_EQ(saved.find("transcript")->items.size(), 80u);
    EXPECT_EQ(stringMember(saved.find("transcript")->items[0], "text", ""), "line 20");

    ConversationMemory loaded;
    BudgetLog loadLog;
    // Loading swaps the stored system prompt for the one given and compacts with the load's
    // budget. The non-ASCII user text comes back as written.
    ASSERT_TRUE(loadMemoryFile(path, "new prompt", 50000, loadLog.compactor(), loaded));
    EXPECT_EQ(loadLog.budgets, std::vector<int>{50000});
    ASSERT_EQ(loaded.conversation.items.size(), 3u);
    EXPECT_EQ(stringMember(loaded.conversation.items[0], "content", ""), "new prompt");
    EXPECT_EQ(stringMember(loaded.conversation.items[1], "content", ""), "混音 please");
    ASSERT_EQ(loaded.transcript.size(), 80u);
    EXPECT_EQ(loaded.transcript.back().text, "line 99");

    EXPECT_TRUE(deleteMemoryFile(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(deleteMemoryFile(""));
    // A null compactor is allowed; here the empty path alone makes the save fail.
    EXPECT_FALSE(saveMemoryFile("", memory, 90000, nullptr));
}

TEST(MemoryFile, FolderNamesOutsideAscii) {
    const auto dir = freshFolder("memory_unicode");
    // The path is UTF-8 text; the file calls get it in the platform's own form.
    const std::string path = joinPath(joinPath(dir.string(), "混音 記憶 é"), "ai_memory_7.json");
    ConversationMemory memory;
    memory.conversation = json(R"([{"role":"system","content":"S"}])");
    memory.transcript = entries(2);
    // The inner folder does not exist yet, so the save has to create it.
    ASSERT_TRUE(saveMemoryFile(path, memory, 90000, nullptr));
    ConversationMemory loaded;
    ASSERT_TRUE(loadMemoryFile(path, "S", 90000, nullptr, loaded));
    EXPECT_EQ(loaded.transcript.size(), 2u);
    EXPECT_TRUE(deleteMemoryFile(path));
    EXPECT_FALSE(loadMemoryFile(path, "S", 90000, nullptr, loaded));
}

TEST(MemoryFile, LoadingTakesOnlyWellShapedParts) {
    const auto dir = freshFolder("memory_shapes");
    const std::string path = (dir / "m.json").string();
    std::string transcript = "[";
    // One hundred well-formed entries, t0 to t99, followed by four ill-shaped ones: an empty text,
    // an empty role, a missing text and a bare number.
    for (int i = 0; i < 100; ++i) transcript += std::string(i ? "," : "") + R"({"role":"user","text":"t)" + std::to_string(i) + "\"}";
    transcript += R"(,{"role":"user","text":""},{"role":"","text":"x"},{"role":"user"},5])";
    writeText(path, R"({"version":1,"conversation":[{"role":"user","content":"u"}],"transcript":)" + transcript + "}");

    ConversationMemory memory;
    memory.conversation = json(R"([{"role":"system","content":"S"}])");
    memory.transcript = entries(3);
    // The stored conversation opens with a user turn, so it is not taken and the session keeps its
    // own. The transcript is still loaded and the call succeeds.
    ASSERT_TRUE(loadMemoryFile(path, "S2", 90000, nullptr, memory));
    EXPECT_EQ(writeJson(memory.conversation), R"([{"role":"system","content":"S"}])");  // first role not system
    // Ill-shaped entries are dropped before the last 80 are taken. Had they counted, the window
    // would be entries 24 to 103, leaving only 76 good ones.
    ASSERT_EQ(memory.transcript.size(), 80u);
    EXPECT_EQ(memory.transcript.front().text, "t20");
    EXPECT_EQ(memory.transcript.back().text, "t99");

    const struct {
        const char* name;
        std::string text;
    } ignored[] = {
        {"empty", ""},
        {"not json", "{\"version\":"},
        {"not an object", "[1,2]"},
    };
    // Each unusable file makes the load fail and leaves the memory as it was.
    for (const auto& k : ignored) {
        writeText(path, k.text);
        ConversationMemory m;
        m.transcript = entries(2);
        EXPECT_FALSE(loadMemoryFile(path, "S", 90000, nullptr, m)) << k.name;
        EXPECT_EQ(m.transcript.size(), 2u) << k.name;
    }
    ConversationMemory m;
    EXPECT_FALSE(loadMemoryFile((dir / "missing.json").string(), "S", 90000, nullptr, m));
    EXPECT_FALSE(loadMemoryFile("", "S", 90000, nullptr, m));
}

TEST(MemoryFile, OverSizeFileIsIgnoredWithALogLine) {
    const auto dir = freshFolder("memory_oversize");
    // The log file goes to the TEMP folder, so pointing TEMP here lets the test read the line back
    // after flushLog.
    setEnvVar("TEMP", dir.string().c_str());
    const std::string path = (dir / "big.json").string();
    std::string text = R"({"transcript":[{"role":"user","text":")";
    // kMemoryReadLimit bytes of text, plus the JSON around them, put the file just over the limit.
    // The log line names that limit as 4194304 bytes.
    text += std::string(kMemoryReadLimit, 'a');
    text += "\"}]}";
    writeText(path, text);
    ConversationMemory memory;
    EXPECT_FALSE(loadMemoryFile(path, "S", 90000, nullptr, memory));
    EXPECT_TRUE(memory.transcript.empty());
    flushLog();
    const std::string log = fileText(dir / "zel_wire.log");
    EXPECT_NE(log.find("ai: memory file " + path + " is larger than 4194304 bytes; ignored"), std::string::npos) << log;
    std::filesystem::remove(path);
}

TEST(MemoryFile, InterruptedWriteLeavesTheOldFile) {
    const auto dir = freshFolder("memory_interrupted");
    const std::string path = (dir / "ai_memory.json").string();
    writeText(path, "{\"version\":1}");
    // A folder where the temporary file would go makes the save fail, and the old file must be
    // left untouched.
    std::filesystem::create_directories(path + ".tmp");
    ConversationMemory memory;
    memory.transcript = entries(5);
    EXPECT_FALSE(saveMemoryFile(path, memory, 90000, nullptr));
    EXPECT_EQ(fileText(path), "{\"version\":1}");
}

TEST(MemoryFile, NeverWrittenLargerThanItsReaderTakes) {
    const auto dir = freshFolder("memory_fit");
    const std::string path = (dir / "ai_memory.json").string();
    // A last message the compaction may not cut, and long transcript texts,
    // with Chinese text so that every cut must land between characters.
    std::string huge;
    while (huge.size() < 5000000) huge += "中文混音测试abc";
    ConversationMemory memory;
    memory.conversation = JsonValue::array();
    pushItem(memory.conversation, json(R"({"role":"system","content":"S"})"));
    pushItem(memory.conversation, json(R"({"role":"user","content":"u"})"));
    JsonValue last = JsonValue::object();
    setMember(last, "role", "user");
    setMember(last, "content", huge);
    pushItem(memory.conversation, last);
    // Each text is 60000 bytes plus the two-byte é. Eighty of them come to 4800160 bytes, which is
    // above the read limit even without the 5 MB last message.
    memory.transcript = entries(80, std::string(60000, 'x') + "é");
    BudgetLog log;
    ASSERT_TRUE(saveMemoryFile(path, memory, 90000, log.compactor()));
    ASSERT_GE(log.budgets.size(), 2u);
    EXPECT_EQ(log.budgets[0], 90000);
    // The text is still too large after the call at 90000, so the next call asks for half that,
    // 45000. This compactor changes nothing, so the save must cut the texts itself to fit.
    EXPECT_EQ(log.budgets[1], 45000);
    const std::string text = fileText(path);
    EXPECT_LE(text.size(), kMemoryReadLimit);
    EXPECT_TRUE(validUtf8(text));
    EXPECT_EQ(memory.conversation.items.size(), 3u);  // the session's copy is not cut
    ConversationMemory loaded;
    ASSERT_TRUE(loadMemoryFile(path, "S", 90000, nullptr, loaded));
    // The cuts shorten texts rather than drop entries: all 80 transcript entries and all three
    // messages come back.
    EXPECT_EQ(loaded.transcript.size(), 80u);
    EXPECT_EQ(loaded.conversation.items.size(), 3u);
    std::filesystem::remove_all(dir);
}

TEST(Utf8Cut, CutsBetweenCharacters) {
    const std::string text = "ab中文é";  // 2 + 3 + 3 + 2 bytes
    const struct {
        size_t budget;
        const char* expect;
    } cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab中"}, {7, "ab中"}, {8, "ab中文"}, {9, "ab中文"},
                 {10, "ab中文é"}, {99, "ab中文é"}};
    // utf8Prefix keeps the longest run of whole characters within the budget. At 7 bytes, ab and 中
    // take 5 and 文 would reach 8, so the result is ab中. At 9, é would reach 10, so it is left out.
    for (const auto& k : cases) EXPECT_EQ(utf8Prefix(text, k.budget), k.expect) << k.budget;
}
