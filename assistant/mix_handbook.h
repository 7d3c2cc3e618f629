// The built-in mixing handbook: twelve fixed topics the assistant reads
// before it builds a processing chain, looked up by id or keyword.
#pragma once

#include <cstddef>
#include <string>

#include "base/json.h"

namespace zel {

struct HandbookTopic {
    const char* id;     // ASCII, lower case
    const char* title;  // UTF-8
    const char* text;   // Markdown, UTF-8: "# " title, then "## " sections
};

constexpr std::size_t kHandbookTopicCount = 12;
extern const HandbookTopic kHandbookTopics[kHandbookTopicCount];

// Topic `index` (0..11), or null for 12 and above.
const HandbookTopic* handbookTopic(std::size_t index);

// The header line, one "- id: title" line per topic, and the closing advice.
std::string topicList();

// A topic's text by exact id (after lower-casing and trimming), else by the
// first id or title containing the query; the topic list for an empty query;
// otherwise the no-match text followed by the topic list.
std::string lookupTopic(const std::string& query);

// The read_mix_guide tool: {"topics","hint"} without a topic, else
// {"topic","title" (exact id only),"text"}.
std::string readMixGuideTool(const JsonValue& args);

}  // namespace zel
