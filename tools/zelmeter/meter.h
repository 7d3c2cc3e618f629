// The zelmeter command: measures a WAV file and prints its FeatureRecord.
#pragma once

#include <string>
#include <vector>

namespace zel {

// Runs the command with its arguments (without the program name). The JSON
// record, or the help text, goes to `out`; messages about bad arguments or
// files go to `err`. Returns the process exit code: 0 on success, 1 when the
// file cannot be measured, 2 on bad usage.
int runMeter(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace zel
