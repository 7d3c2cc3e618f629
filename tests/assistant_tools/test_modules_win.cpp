// Under Windows the installed modules are the fixture bundles, copied into a
// VST 3 folder of the test's own.
#include "tests/assistant_tools/tool_harness.h"
#include "tests/vst3host/fixture_catalogue.h"

namespace tooltest {

std::string gainModuleName() { return "ZELFixtureGain"; }
std::string gainModulePath() { return testhost::fixturePath("ZELFixtureGain"); }
void installTestModules() { testhost::installFixtures(); }

}  // namespace tooltest
