// The module's exports: the factory, and the load and unload hooks.
#include "analysis/analysis_worker.h"
#include "assistant/analysis_tools.h"
#include "base/entry_guard.h"
#include "base/export.h"
#include "base/log.h"
#include "mixer/instance_context.h"
#include "shell/analyzer_factory.h"
#include "shell/analyzer_processor.h"
#include "shell/module_shutdown.h"
#include "vst3/factory.h"
#include "vst3host/hosted_instance.h"

ZEL_EXPORT vst3::IPluginFactory* VST3_API GetPluginFactory() {
    return zel::guardEntry<vst3::IPluginFactory*>("module: GetPluginFactory", nullptr, [] {
        zel::logLine("module: GetPluginFactory");
        // Contexts created on a hosted plug-in's instance thread (a ZELAnalyzer
        // hosted inside another one) get a session of their own.
        static const bool probeSet = (zel::setInstanceThreadProbe(&vst3host::isInstanceThread), true);
        (void)probeSet;
        // The assistant's render_audio holds an instance's processor while it renders.
        static const bool renderSet = (zel::setRenderTargetProvider(&zel::processorRenderTarget), true);
        (void)renderSet;
        return static_cast<vst3::IPluginFactory*>(&zel::analyzerFactory());
    });
}

ZEL_EXPORT bool InitDll() { return true; }

ZEL_EXPORT bool ExitDll() {
    zel::runModuleShutdown();
    // The analysis worker's thread is joined here, not in a static destructor
    // that would run under the loader lock.
    zel::stopWorkerAtExit();
    // Last: the log writer holds a reference on the module while it runs.
    zel::stopLogWriter();
    return true;
}
