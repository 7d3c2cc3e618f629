// The factory's information and its class list as JSON (command "info").
#pragma once

#include <string>

#include "base/json.h"
#include "vst3/vst3.h"

namespace zelhost {

// 32 uppercase hex digits of the 16 ID bytes in stored order.
std::string idToStoredHex(const char* id);
// The reverse; false unless `hex` is exactly 32 hex digits.
bool idFromStoredHex(const std::string& hex, char id[16]);

// {"vendor","url","email","flags","factory2","factory3","classes":[...]};
// each class: "cid", "cardinality", "category", "name" and, from the later
// factory versions, "classFlags", "subCategories", "vendor", "version",
// "sdkVersion". With IPluginFactory3 the host context is set first and the
// Unicode names are used.
zel::JsonValue describeFactory(vst3::IPluginFactory* factory, vst3::FUnknown* hostContext);

// The index of the first class whose category is `category`, or -1.
int findClass(vst3::IPluginFactory* factory, const char* category, vst3::PClassInfo& info);

}  // namespace zelhost
