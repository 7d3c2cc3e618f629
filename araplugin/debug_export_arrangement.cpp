// The diagnostic export of the ARA arrangement, for test hosts: the current
// document as the analyzer sees it, measured through the host's reader.
#include <string>

#include "araplugin/arrangement_json.h"
#include "base/export.h"

ZEL_EXPORT const char* ZEL_DebugArrangement() {
    static std::string text;
    text = araplugin::describeArrangement();
    return text.c_str();
}
