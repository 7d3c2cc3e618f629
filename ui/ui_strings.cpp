/*
 * Keeps a fixed table of interface texts by key in English and Chinese, and a process-wide switch
 * that picks which column uiText returns. Lookup is a linear strcmp scan, and a key with no row
 * comes back as itself. The switch starts as English. setUiLanguageEnglish sets it and marks it
 * known. loadUiLanguageOnce reads the settings file at most once per process, and only when
 * nothing has set the language yet. uiTextWithNumber uses a row's text as a printf format for one
 * integer.
 */
#include "ui/ui_strings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "assistant/settings_file.h"

namespace zel {
namespace {

// Both texts are string literals in static storage, so a pointer handed out by uiText stays valid
// for the life of the process.
struct UiStringRow {
    const char* key;
    const char* english;
    const char* chinese;
};

// Keys must be unique because the scan returns the first match. In a row whose key ends in _fmt,
// both columns are used as the same printf format with the same arguments. They must keep the same
// conversions in the same order, as mcp_state_fmt does with %d, %s, %s.
constexpr UiStringRow kRows[] = {
    {"settings", "Settings", "设置"},
    {"insert_plugin", "+ Insert Plugin", "+ 插入插件"},
    {"scan", "Scan", "扫描"},
    {"bypass", "Bypass", "旁通"},
    {"enable", "Enable", "启用"},
    {"remove", "Remove", "删除"},
    {"run_own_process", "Run in its own process", "在独立进程中运行"},
    {"restart_plugin", "Restart plug-in", "重启插件"},
    {"isolation_label", "Plug-ins in their own process", "插件独立进程"},
    {"isolation_never", "Never", "从不"},
    {"isolation_crashed", "After a crash", "曾崩溃的"},
    {"isolation_always", "Always", "总是"},
    {"crash_memory_fmt", "%s was running when the DAW last ended unexpectedly: it now runs in its own process",
     "上次宿主意外退出时 %s 正在运行：它现在在独立进程中运行"},
    {"prompt", "Describe what you need, then press Enter.", "描述你的需求，按回车发送。"},
    {"task", "Task", "任务"},
    {"task_idle", "No task yet", "暂无任务"},
    {"task_running", "Running...", "运行中…"},
    {"task_done", "Done", "完成"},
    {"task_failed", "Failed", "失败"},
    {"api_key", "API Key", "API 密钥"},
    {"api_key_hint", "Stored with Windows DPAPI; shown masked once saved.", "使用 Windows DPAPI 加密保存；已保存的密钥显示为圆点。"},
    {"language", "Language", "语言"},
    {"base_url", "Base URL", "接口地址"},
    {"model", "Model", "模型"},
    {"save", "Save", "保存"},
    {"cancel", "Cancel", "取消"},
    {"params", "params", "参数"},
    {"load_failed", "load failed", "加载失败"},
    {"insert_vst3", "Insert VST3 plugin", "插入 VST3 插件"},
    {"replace_slot", "Replace slot", "替换槽位"},
    {"no_modules", "No VST3 modules found.", "未找到 VST3 插件。"},
    {"wheel_scroll", "wheel to scroll", "滚轮翻页"},
    {"lang_zh", "简体中文", "简体中文"},
    {"lang_en", "English", "English"},
    {"tidy", "Tidy", "整理"},
    {"provider", "Provider", "服务商"},
    {"reasoning", "Reasoning effort", "推理强度"},
    {"effort_default", "Default", "默认"},
    {"effort_low", "Low", "低"},
    {"effort_medium", "Medium", "中"},
    {"effort_high", "High", "高"},
    {"effort_max", "Max", "最高"},
    {"memory_cleared", "Conversation memory cleared", "对话记忆已清空"},
    {"memory_scope", "Memory", "记忆范围"},
    {"memory_global", "Global", "全局"},
    {"memory_project", "Per project", "按工程"},
    {"mixer", "MIXER", "混音台"},
    {"graph", "GRAPH", "节点图"},
    {"mix_empty", "Empty channel", "空通道"},
    {"mix_insert", "Click to insert a plug-in", "点击插入插件"},
    {"mix_master", "MASTER", "主输出"},
    {"mix_byp", "BYP", "旁通"},
    {"mix_insert_btn", "INSERT", "插入"},
    {"track_own", "this track", "本轨"},
    {"mix_header_fmt", "this instance = channel %d   |   %d instance(s) in the project", "本实例 = 通道 %d   |   工程内共 %d 个实例"},
    {"mix_bus_fmt", "IN %s", "入 %s"},
    {"meter_in", "IN", "入"},
    {"meter_out", "OUT", "出"},
    {"pan_fmt", "PAN %s", "声像 %s"},
    {"role_own", "this track", "本轨"},
    {"role_other", "other track", "其他轨"},
    {"role_none", "no track", "无轨道"},
    {"mix_graph", "node graph", "节点图"},
    {"peak", "PEAK", "峰值"},
    {"true_peak", "TP", "真峰"},
    {"no_audio", "no audio yet", "还没有音频"},
    {"this_instance", "this instance", "本实例"},
    {"output_label", "output", "输出"},
    {"daw_sums", "DAW sums", "宿主求和"},
    {"the_tracks", "the tracks", "各轨道"},
    {"instruments_bg", "INSTRUMENTS - background only (F12 to hide)", "测量表 - 仅作背景（F12 隐藏）"},
    {"bands_label", "BANDS 63..8000 Hz", "频段 63..8000 Hz"},
    {"ch_label_fmt", "CH %d", "通道 %d"},
    {"lufs_i", "I", "积分"},
    {"lufs_s", "S", "短时"},
    {"ch_in_fmt", "CH %d IN", "通道 %d 输入"},
    {"ch_out_fmt", "CH %d OUT", "通道 %d 输出"},
    {"stereo", "stereo", "立体声"},
    {"node_level_fmt", "%d params   IN %.0f   OUT %.0f dB", "%d 参数   入 %.0f   出 %.0f dB"},
    {"node_latency_fmt", "   %d smp", "   延迟 %d"},
    {"canvas_drag_to_connect", "Drag to connect", "拖到端口连接"},
    {"canvas_release_create", "Release: create cable", "松开：建立连线"},
    {"canvas_cable_deleted", "Cable deleted", "连线已删除"},
    {"hint_move_fmt", "Moved: track %d node %d -> (%d, %d)", "已移动：轨道 %d 节点 %d → (%d, %d)"},
    {"build_label_fmt", "build %s", "版本 %s"},
    {"builtin_gain", "Gain", "增益"},
    {"builtin_pan", "Pan", "声像"},
    {"hint_tidy_fmt", "Tidy: %d nodes, %d in chain, %d tracks", "整理： %d 个节点，链路 %d 个，轨道 %d 条"},
    {"editor_no_response",
     "The plug-in editor did not respond - this plug-in cannot show its own UI in this host; use the right-click "
     "Parameters menu to edit it",
     "插件编辑器没有响应：该插件的界面无法在本宿主中显示，请用右键菜单的参数调节"},
    {"hint_rack_missing", "Tidy: the model is empty but the chain has nodes - the rack was not restored, please report this",
     "整理：模型为空但链路里有节点，块列表未能恢复，请反馈该问题"},
    {"hint_move_fail_fmt", "Move failed: track %d node %d", "移动失败：轨道 %d 节点 %d"},
    {"track_other", "other track - view only", "其他轨道（只读）"},
    {"mix_hint", "bus A / S / I1..I6  ->  channel 1..8  ->  sum  ->  master graph",
     "总线 A / S / I1..I6  ->  通道 1..8  ->  求和  ->  主链"},
    {"mix_enter_btn", "Enter", "进入"},
    {"mix_current_btn", "Current", "当前"},
    {"mix_entered_fmt", "Now on CH %d", "已进入 CH %d"},
    // Cables join nodes of one track only.
    {"hint_cross_cable", "Cables connect nodes of the same track only - drag the node into that track first",
     "连线只能连接同一轨道的节点：请先把节点拖到那条轨道"},
    // A prompt sent while the assistant still works on the previous one.
    {"assistant_busy", "The assistant is still working on the last prompt - wait for its answer or press stop",
     "助手仍在处理上一条指令：请等它回答，或按停止"},
    // The API key field never shows a stored key; its cue says what is kept.
    {"api_key_stored", "Key stored - type a new key to replace it", "密钥已保存 - 输入新密钥即可替换"},
    {"api_key_unreadable", "Stored key cannot be decrypted - type it again", "已保存的密钥无法解密 - 请重新输入"},
    {"api_key_not_saved", "The API key could not be encrypted - nothing was saved", "API 密钥无法加密 - 未保存任何设置"},
    {"settings_not_saved", "The settings file could not be written", "无法写入设置文件"},
    // Serving the tools to outside agents over MCP (settings panel).
    {"mcp_serve", "Serve tools to other apps (MCP)", "向其他应用提供工具 (MCP)"},
    {"mcp_port", "Port", "端口"},
    {"mcp_port_in_use_fmt", "in use: %d", "实际：%d"},
    {"mcp_not_started_fmt", "Could not start: no free port from %d on", "无法启动：从 %d 起没有空闲端口"},
    {"mcp_state_fmt", "%d clients - last call: %s - token %s... (full token in mcp.json)",
     "%d 个客户端 - 最近调用：%s - 令牌 %s...（完整令牌见 mcp.json）"},
    {"mcp_no_call", "none", "无"},
    {"mcp_copy", "Copy config", "复制配置"},
    {"mcp_copied", "Copied", "已复制"},
    // Undo and redo: the menu rows, the answer panel's button, the toasts and
    // the steps' names ("Undo: insert Gain").
    {"undo", "Undo", "撤销"},
    {"redo", "Redo", "重做"},
    {"undo_step_fmt", "Undo: %s", "撤销：%s"},
    {"redo_step_fmt", "Redo: %s", "重做：%s"},
    {"undone_fmt", "Undone: %s", "已撤销：%s"},
    {"redone_fmt", "Redone: %s", "已重做：%s"},
    {"undo_changes", "Undo these changes", "撤销这些更改"},
    {"step_edit", "edit", "编辑"},
    {"step_insert", "insert", "插入"},
    {"step_remove", "remove", "删除"},
    {"step_bypass", "bypass", "旁通"},
    {"step_connect", "connect", "连线"},
    {"step_disconnect", "disconnect", "断开连线"},
    {"step_param", "set", "调节"},
    {"step_move", "move", "移动"},
    {"step_sidechain", "side-chain", "侧链"},
    {"step_mixer", "mixer", "调音台"},
    {"step_assistant", "assistant's changes", "助手的更改"},
    {"step_remote", "edit from another track", "来自其他轨道的编辑"},
};

// Starts as English, so texts read before any load or set come out in English.
std::atomic<bool> english{true};
// Set only by setUiLanguageEnglish. The loader checks it, so an explicit choice made before
// loading is not overwritten by the file.
std::atomic<bool> languageKnown{false};
std::once_flag loadOnce;

}  // namespace

// A null key gives an empty string. For a missing key the caller's own pointer is returned, so
// that result lives only as long as the caller's string. Each call scans the whole table.
const char* uiText(const char* key) {
    if (key == nullptr) return "";
    for (const UiStringRow& row : kRows)
        if (std::strcmp(row.key, key) == 0) return english.load(std::memory_order_relaxed) ? row.english : row.chinese;
    return key;
}

std::string uiTextWithNumber(const char* key, int n) {
    char text[256];
    // The row's text is the format, so it should hold exactly one integer conversion. A missing
    // row makes the key itself the format. Output longer than 255 bytes is cut by snprintf.
    std::snprintf(text, sizeof text, uiText(key), n);
    return text;
}

void setUiLanguageEnglish(bool isEnglish) {
    // The language is stored before the known flag, so a loader that sees the flag set never finds
    // the old language still in place.
    english.store(isEnglish);
    languageKnown.store(true);
}

bool uiLanguageEnglish() { return english.load(); }

void loadUiLanguageOnce(const std::string& settingsPath) {
    // call_once marks the call done even when the lambda returns early. An unreadable file or an
    // already known language therefore means the file is never read later in this process.
    std::call_once(loadOnce, [&] {
        if (languageKnown.load()) return;
        SettingsFile settings;
        if (!settings.readSettingsFile(settingsPath)) return;
        // The default "en" covers a missing key. Only the exact value "zh" selects Chinese; "ZH"
        // or "zh-CN" give English.
        english.store(settings.settingValue(kSettingLanguage, "en") != "zh");
    });
}

// Forwards to defaultSettingsPath. The MCP switch in the settings panel reads and writes through
// this same path.
std::string uiSettingsPath() { return defaultSettingsPath(); }

}  // namespace zel
