// Everything of the VST 3 interface layer in one include.
#pragma once

#include "vst3/types.h"
#include "vst3/funknown.h"
#include "vst3/factory.h"
#include "vst3/stream.h"
#include "vst3/component.h"
#include "vst3/processor.h"
#include "vst3/connection.h"
#include "vst3/view.h"
#include "vst3/controller.h"
#include "vst3/host.h"
#include "vst3/ara.h"
