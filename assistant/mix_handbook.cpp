/*
 * Serves the built-in handbook table: access by index, a listing of every topic, a lookup by
 * query, and the read_mix_guide tool, which wraps the lookup in a JSON result.
 */
#include "assistant/mix_handbook.h"

#include "assistant/tool_json.h"

namespace zel {

const HandbookTopic* handbookTopic(std::size_t index) {
    // An index past the table gives null instead of reading beyond it.
    return index < kHandbookTopicCount ? &kHandbookTopics[index] : nullptr;
}

std::string topicList() {
    std::string out = "Mixing handbook - topics (pass a topic id or keyword to read one):\n";
    for (const HandbookTopic& t : kHandbookTopics) out += std::string("- ") + t.id + ": " + t.title + "\n";
    out += "Read the topics for the source types you are about to mix BEFORE you build a chain, and the checklist "
           "before you call a mix finished.";
    return out;
}

std::string lookupTopic(const std::string& query) {
    // The query is lower-cased, then stripped of leading spaces and tabs and of trailing spaces,
    // tabs and newlines.
    std::string q = lowerAscii(query);
    const std::size_t first = q.find_first_not_of(" \t");
    q = first == std::string::npos ? std::string() : q.substr(first);
    const std::size_t last = q.find_last_not_of(" \t\n");
    q = last == std::string::npos ? std::string() : q.substr(0, last + 1);
    if (q.empty()) return topicList();
    // Exact id matches are tried first, so a query equal to an id beats an earlier topic whose
    // title merely contains it.
    for (const HandbookTopic& t : kHandbookTopics)
        if (lowerAscii(t.id) == q) return t.text;
    // Otherwise the first topic in table order whose id or title contains the query wins; a query
    // found in two titles returns the earlier topic.
    for (const HandbookTopic& t : kHandbookTopics)
        if (lowerAscii(t.id).find(q) != std::string::npos || lowerAscii(t.title).find(q) != std::string::npos)
            return t.text;
    // The message echoes the query as the caller gave it, not the trimmed form.
    return "No topic matched '" + query + "'. Available topics:\n" + topicList();
}

std::string readMixGuideTool(const JsonValue& args) {
    const JsonValue* member = args.find("topic");
    const std::string topic = member != nullptr && member->isString() ? member->string : std::string();
    JsonValue out = JsonValue::object();
    // An absent or non-string topic gives the listing and a hint instead of a lookup.
    if (topic.empty()) {
        setMember(out, "topics", topicList());
        setMember(out, "hint",
                  "read one topic, e.g. read_mix_guide {topic: \"vocal\"}; read every source type present before "
                  "building a chain");
        return writeJson(out);
    }
    const std::string text = lookupTopic(topic);
    setMember(out, "topic", topic);
    // "title" is added only when the topic string as given, without lower-casing or trimming,
    // equals a lower-cased id; a keyword match returns text without a title.
    for (const HandbookTopic& t : kHandbookTopics) {
        if (lowerAscii(t.id) == topic) {
            setMember(out, "title", t.title);
            break;
        }
    }
    setMember(out, "text", text);
    return writeJson(out);
}

}  // namespace zel
