#include "ui/create_view.h"

namespace zel {

vst3::IPlugView* createAnalyzerView(InstanceContext*) { return nullptr; }

}  // namespace zel
