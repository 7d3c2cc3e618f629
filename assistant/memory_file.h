// The assistant's memory file: its conversation with the model and the
// transcript shown in the editor, one file for all projects or one per
// project. Called under the assistant session's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assistant/transcript_entry.h"
#include "base/json.h"

namespace zel {

// The reader takes at most this many bytes; a longer file is ignored.
constexpr std::size_t kMemoryReadLimit = 4194304;
// A text above this is compacted once more at half the budget before writing.
constexpr std::size_t kMemoryCompactAbove = 3145728;
// Transcript entries kept in the file and on loading.
constexpr std::size_t kMemoryTranscriptEntries = 80;

struct ConversationMemory {
    JsonValue conversation = JsonValue::array();  // chat messages, the system message first
    std::vector<TranscriptEntry> transcript;      // oldest first
};

// Shrinks a conversation in place to about `budget` characters (the agent
// loop's compaction). May be empty: nothing is then compacted.
using ConversationCompactor = std::function<void(JsonValue& conversation, int budget)>;

// APPDATA (or ".") + "\ZELAnalyzer\" + "ai_memory_<projectId>.json" per
// project, else "ai_memory.json". ZEL_SETTINGS_PATH does not move it.
std::string memoryFilePath(bool perProject, std::uint64_t projectId);

// Reads the file into `memory`. The conversation is taken only when it is a
// non-empty array whose first message has the role "system"; its first
// content becomes `systemPrompt` and it is compacted to `contextChars`. The
// transcript is taken when it is an array (valid entries, the last 80).
// A missing, empty, over-size, unparsable or wrongly shaped file changes
// nothing and gives false.
bool loadMemoryFile(const std::string& path, const std::string& systemPrompt, int contextChars,
                    const ConversationCompactor& compact, ConversationMemory& memory);

// Compacts the conversation to `contextChars` and writes version,
// conversation and the last 80 transcript entries through a temporary file
// that replaces the old one only when written whole. The text written is
// never longer than the reader accepts: it is compacted further (and long
// texts cut) until it fits. False when nothing was written; the old file is
// then untouched.
bool saveMemoryFile(const std::string& path, ConversationMemory& memory, int contextChars,
                    const ConversationCompactor& compact);

// Deletes the file; nothing happens for an empty path.
bool deleteMemoryFile(const std::string& path);

}  // namespace zel
