#include "assistant/user_choice_tool.h"

#include <vector>

#include "assistant/editor_bridge.h"
#include "assistant/tool_dispatch.h"
#include "mixer/instance_context.h"

namespace zel {

std::string askUserChoiceTool(const JsonValue& args, InstanceContext* owner) {
    std::vector<std::string> options;
    if (const JsonValue* list = arrayMember(args, "options"))
        for (const JsonValue& item : list->items)
            if (item.isString()) options.push_back(item.string);
    if (options.size() < 2) return errorResult("ask_user_choice needs two or more options");
    if (options.size() > 6) options.resize(6);
    std::string question = stringMember(args, "question", "");
    if (question.empty()) question = "Choose one";

    std::string error;
    const int index = requestChoice(question, options, error, owner != nullptr ? owner->peerId.load() : 0);
    if (index < 0 || index >= static_cast<int>(options.size()))
        return errorResult(error.empty() ? "nobody chose an option" : error);
    JsonValue out = JsonValue::object();
    setMember(out, "question", question);
    setMember(out, "index", index);
    setMember(out, "chosen", options[static_cast<size_t>(index)]);
    setMember(out, "note", "the user clicked this option in the picker");
    return writeJson(out);
}

}  // namespace zel
