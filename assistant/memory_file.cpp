/*
 * Saves and loads the assistant's conversation and transcript as one JSON object {version,
 * conversation, transcript}, keeping the written text within the size the reader accepts. Saving
 * compacts through the caller's compactor, renders with memoryText, falls back to fitToReader's
 * harsher steps, and only then writes through writeFileReplacing. Loading reads at most one piece
 * past the limit, parses, and takes the conversation and the transcript only when each has the
 * expected shape. Paths are UTF-8 and are turned into native paths for the stream and filesystem
 * calls.
 */
#include "assistant/memory_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "assistant/app_folder.h"
#include "assistant/utf8_cut.h"
#include "base/file_io.h"
#include "base/log.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

// Building the path from a u8string makes std::filesystem treat the bytes as UTF-8, not as the
// local code page.
fs::path nativePath(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Up to limit + 1 bytes, read in pieces, so an over-size file is recognised
// without being read whole.
bool readBounded(const std::string& path, std::size_t limit, std::string& text) {
    std::ifstream in(nativePath(path), std::ios::binary);
    if (!in) return false;
    text.clear();
    char piece[16384];
    // The loop ends once more than `limit` bytes are held or the stream stops. The text can end up
    // to one 16384-byte piece past the limit, which is enough to tell the file is too long.
    while (text.size() <= limit && in) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    // A read error part-way also ends the loop and still returns true with what was read; the
    // caller's size and parse checks decide.
    return true;
}

std::string memoryText(const JsonValue& conversation, const std::vector<TranscriptEntry>& transcript) {
    JsonValue root = JsonValue::object();
    setMember(root, "version", 1);
    setMember(root, "conversation", conversation);
    JsonValue entries = JsonValue::array();
    // Only the last kMemoryTranscriptEntries entries are kept: with 100 entries and a limit of 80,
    // `first` is 20.
    const std::size_t first =
        transcript.size() > kMemoryTranscriptEntries ? transcript.size() - kMemoryTranscriptEntries : 0;
    for (std::size_t i = first; i < transcript.size(); ++i) {
        JsonValue entry = JsonValue::object();
        setMember(entry, "role", transcript[i].role);
        setMember(entry, "text", transcript[i].text);
        pushItem(entries, entry);
    }
    setMember(root, "transcript", entries);
    return writeJson(root);
}

// Used only by fitToReader's second stage: any content or transcript text over 4000 bytes becomes
// a UTF-8-safe prefix followed by the cut mark.
constexpr std::size_t kLastResortTextBytes = 4000;
constexpr const char* kCutMark = " ... [truncated]";

void cutText(std::string& text) {
    if (text.size() > kLastResortTextBytes) text = utf8Prefix(text, kLastResortTextBytes) + kCutMark;
}

// When ordinary compaction cannot bring the text under the reader's limit:
// smaller budgets first, then every long text cut, then the conversation
// reduced to its system message. Works on copies; the session keeps its own.
bool fitToReader(std::string& text, const JsonValue& conversation, const std::vector<TranscriptEntry>& transcript,
                 int contextChars, const ConversationCompactor& compact) {
    if (text.size() <= kMemoryReadLimit) return true;
    JsonValue smaller = conversation;
    std::vector<TranscriptEntry> entries = transcript;
    // Stage one compacts at a quarter of contextChars, halving each round while the budget is at
    // least 8000. For example, contextChars 100000 tries 25000, then 12500, then stops before
    // 6250. The stage is skipped when no compactor is given.
    for (int budget = contextChars / 4; compact && budget >= 8000 && text.size() > kMemoryReadLimit; budget /= 2) {
        compact(smaller, budget);
        text = memoryText(smaller, entries);
    }
    if (text.size() > kMemoryReadLimit) {
        // Stage two cuts only string contents; a message whose content is not a string is left
        // whole.
        for (JsonValue& message : smaller.items)
            if (JsonValue* content = message.find("content"); content && content->isString()) cutText(content->string);
        for (TranscriptEntry& entry : entries) cutText(entry.text);
        text = memoryText(smaller, entries);
    }
    // Stage three keeps only the first message, which is the system message in a loaded
    // conversation; the transcript stays as cut.
    if (text.size() > kMemoryReadLimit && smaller.isArray() && smaller.items.size() > 1) {
        smaller.items.resize(1);
        text = memoryText(smaller, entries);
    }
    // On false the caller writes nothing.
    return text.size() <= kMemoryReadLimit;
}

}  // namespace

// The project id is written in decimal, so each id has its own file name.
std::string memoryFilePath(bool perProject, std::uint64_t projectId) {
    const std::string name =
        perProject ? "ai_memory_" + std::to_string(static_cast<unsigned long long>(projectId)) + ".json"
                   : std::string("ai_memory.json");
    return appDataFile(name);
}

bool loadMemoryFile(const std::string& path, const std::string& systemPrompt, int contextChars,
                    const ConversationCompactor& compact, ConversationMemory& memory) {
    if (path.empty()) return false;
    std::string text;
    // An empty file is treated like a missing one.
    if (!readBounded(path, kMemoryReadLimit, text) || text.empty()) return false;
    // readBounded stops just past the limit, so any size above it means the file is longer than
    // the reader accepts.
    if (text.size() > kMemoryReadLimit) {
        logLinef("ai: memory file %s is larger than %llu bytes; ignored", path.c_str(),
                 static_cast<unsigned long long>(kMemoryReadLimit));
        return false;
    }
    std::string error;
    JsonValue root = parseJson(text, &error);
    if (!error.empty() || !root.isObject()) {
        logLinef("ai: memory file %s is unreadable (%s); ignored", path.c_str(),
                 error.empty() ? "not an object" : error.c_str());
        return false;
    }
    // The stored system content is replaced with the current prompt, so a changed prompt applies
    // on load. A conversation of any other shape leaves memory.conversation untouched, while the
    // transcript can still load and the result is still true.
    if (JsonValue* conversation = root.find("conversation");
        conversation && conversation->isArray() && !conversation->items.empty() &&
        conversation->items.front().isObject() && stringMember(conversation->items.front(), "role", "") == "system") {
        setMember(conversation->items.front(), "content", systemPrompt);
        memory.conversation = std::move(*conversation);
        if (compact) compact(memory.conversation, contextChars);
    }
    if (const JsonValue* transcript = arrayMember(root, "transcript")) {
        // Any transcript array replaces the current transcript, even when none of its entries are
        // valid.
        memory.transcript.clear();
        for (const JsonValue& entry : transcript->items) {
            if (!entry.isObject()) continue;
            const JsonValue* role = entry.find("role");
            const JsonValue* textValue = entry.find("text");
            // Entries without a non-empty string role and text are dropped silently.
            if (role && role->isString() && !role->string.empty() && textValue && textValue->isString() &&
                !textValue->string.empty())
                memory.transcript.push_back({role->string, textValue->string});
        }
        // The last 80 valid entries are kept, matching what memoryText writes.
        if (memory.transcript.size() > kMemoryTranscriptEntries)
            memory.transcript.erase(memory.transcript.begin(),
                                    memory.transcript.end() - static_cast<std::ptrdiff_t>(kMemoryTranscriptEntries));
    }
    return true;
}

bool saveMemoryFile(const std::string& path, ConversationMemory& memory, int contextChars,
                    const ConversationCompactor& compact) {
    if (path.empty()) return false;
    // Unlike fitToReader, this compacts memory.conversation itself, so the session keeps the
    // compacted conversation.
    if (compact) compact(memory.conversation, contextChars);
    std::string text = memoryText(memory.conversation, memory.transcript);
    // For example, a 3.5 MB text is above 3145728 bytes, so it is compacted again at half of
    // contextChars before the reader limit is checked.
    if (text.size() > kMemoryCompactAbove && compact) {
        compact(memory.conversation, contextChars / 2);
        text = memoryText(memory.conversation, memory.transcript);
    }
    if (!fitToReader(text, memory.conversation, memory.transcript, contextChars, compact)) {
        logLinef("ai: memory file %s not written: the conversation does not fit in %llu bytes", path.c_str(),
                 static_cast<unsigned long long>(kMemoryReadLimit));
        return false;
    }
    makeParentFolder(path);
    if (!writeFileReplacing(path, text)) {
        logLinef("ai: memory file %s could not be written; the previous one is kept", path.c_str());
        return false;
    }
    return true;
}

bool deleteMemoryFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // remove returns false both for a missing file and on error; the error_code form keeps it from
    // throwing.
    return fs::remove(nativePath(path), ec);
}

}  // namespace zel
